// Keeps an existing output: renames it aside under a name that carries the
// local date and time as a day serial (days since 30 December 1899, and the
// elapsed part of the day as a fraction).
#pragma once

#include "ByteString.h"
#include "OutputPlace.h"

#include <ctime>
#include <string_view>
#include <sys/time.h>

// The day serial of a local calendar time plus milliseconds (0 to 999).
// 15 January 2025 at 12:00:00.000 gives 45672.5.
double DateSerial(const std::tm& local, int milliseconds);

// serial rounded to 15 significant digits in fixed notation, trailing zeros
// of the fraction dropped, and separator dropped when no fraction is left.
ByteString DateSerialText(double serial, std::string_view separator);

// The first character (whole, even when multibyte) of the numeric locale's
// decimal point; "." when the locale gives none, or one that is a "/" or a
// control character, which have no place in a file name.
ByteString DecimalSeparator();

// The date serial text of a clock reading in local time, with the locale's
// separator and whole milliseconds (the microseconds cut, not rounded);
// empty when the moment has no local time.
ByteString DateSerialTextAt(const timeval& moment);

// Moves aside what stands at place (Present, as LocateOutput found it):
// renames it to its name + "." + the current date serial text, in the
// same folder and never over a file of that name. place is then free
// (ToCreate), or Refused, with the error verdict, when the old output could
// not be moved aside and stays as it was. Any other place is left as it is.
void BackupExistingOutput(OutputPlace& place);
