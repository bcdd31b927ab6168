// The one place that writes console lines: the fixed lines on standard
// output, and at most one reason per run on standard error.
#pragma once

#include "ByteString.h"

#include <string_view>

// Writes head and tail as one line, ended by LF, on standard output. A line
// that standard output does not take ends the run at once: by SIGPIPE when
// its reader has gone, as for any filter, by the signal when an interrupt
// ends the wait for it, otherwise with status 1; the last two say why on
// standard error.
void WriteLine(std::string_view head, std::string_view tail = {});

// name as the announcement lines show it: byte for byte, except on a
// terminal, where every character that the locale does not print (control
// characters, bytes that are no character) becomes "?", so that a name
// cannot drive the terminal.
ByteString ShownName(std::string_view name);

// Writes "zandrel: NAME: what: why" (or without ": why" when why is empty)
// on standard error, name shown as on a terminal. Only the first problem
// of a run is told; it is the one that stopped it. Once an interrupt has
// come, what fails is its doing: only ReportInterrupt tells of it.
void ReportProblem(std::string_view name, std::string_view what, std::string_view why = {});

// ReportProblem with the text of error (an errno value) as why.
void ReportError(std::string_view name, std::string_view what, int error);

struct Failure; // Descriptors.h

// ReportProblem with why's words, or else the text of its errno value.
void ReportFailure(std::string_view name, std::string_view what, const Failure& why);

// Tells that an interrupt stopped the run on name, unless a problem was told.
void ReportInterrupt(std::string_view name);
