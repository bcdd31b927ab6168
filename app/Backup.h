// Keeps an existing output: renames it aside under a name that carries the
// local date and time as a day serial (days since 30 December 1899, and the
// elapsed part of the day as a fraction).
#pragma once

#include "ByteString.h"

#include <ctime>
#include <string_view>
#include <sys/time.h>

// The day serial of a local calendar time plus milliseconds (0 to 999).
// 15 January 2025 at 12:00:00.000 gives 45672.5.
double DateSerial(const std::tm& local, int milliseconds);

// serial rounded to 15 significant digits in fixed notation, trailing zeros
// of the fraction dropped, and separator dropped when no fraction is left.
ByteString DateSerialText(double serial, std::string_view separator);

// The date serial text of a clock reading in local time, with the locale's
// separator and whole milliseconds (the microseconds cut, not rounded);
// empty when the moment has no local time.
ByteString DateSerialTextAt(const timeval& moment);

// Renames entry of folder (a descriptor) to entry + "." + the current date
// serial text, in the same folder and never over a file of that name; 0,
// or the errno value of why it could not (EEXIST when every name tried was
// taken).
int MoveAside(int folder, const ByteString& entry);
