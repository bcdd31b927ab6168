// A progress line on standard error for long runs, when a person watches.
#pragma once

#include <cstdint>

// Starts the progress line for an input of size bytes, if standard error is
// a terminal and the input is of 64 MiB or more; otherwise every call below
// does nothing.
void StartProgress(std::uint64_t size);

// Notes that done bytes are converted; redraws at most ten times a second.
void UpdateProgress(std::uint64_t done);

// Erases the progress line, so that the next message starts on a clean line;
// errno is kept, and nothing is allocated. Every reason on standard error
// does this first.
void EndProgress();
