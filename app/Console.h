// The one place that writes console lines.
#pragma once

#include <string_view>

// Writes head and tail as one line, ended by LF, on standard output. A line
// that standard output does not take ends the run at once with status 1.
void WriteLine(std::string_view head, std::string_view tail = {});

// Writes "zandrel: " and text as one line on standard error, best effort.
void ReportProblem(std::string_view text);
