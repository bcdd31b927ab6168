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

// The first character (whole, even when multibyte) of the numeric locale's
// decimal point; "." when the locale gives none, or one that is a "/" or a
// control character, which have no place in a file name.
ByteString DecimalSeparator();

// The date serial text of a clock reading in local time, with the locale's
// separator and whole milliseconds (the microseconds cut, not rounded);
// empty when the moment has no local time.
ByteString DateSerialTextAt(const timeval& moment);

// What the backup step leaves at the output name.
enum class ExistingOutput {
    None,    // nothing: the run creates the output anew
    Special, // a device, pipe or socket, or a link to one or to a descriptor
             // (/dev/stdout): written in place
    Kept,    // could not be renamed aside (errno says why): left untouched
};

// When a file named OutFileName exists, renames it to OutFileName + "." +
// the current date serial text, never replacing a file of that name.
// Devices, pipes and sockets are not renamed: they are written in place.
ExistingOutput BackupExistingOutput(const ByteString& OutFileName);
