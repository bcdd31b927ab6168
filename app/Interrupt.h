// SIGINT, SIGTERM and SIGHUP stop a run at the next chunk instead of killing
// it mid-line: the run says so, and then ends by the same signal so that a
// shell loop or make around it stops too. A second one ends it at once.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Catches the three signals, except those the caller told us to ignore.
void CatchInterrupts();

// The signal that interrupted the run, or 0.
int Interrupted();

// write(fd, data, size). Once an interrupt has come, any wait in it ends
// within a tick (-1, errno EINTR, or the part written), also when the
// interrupt came just before the wait began; what the call wrote counts.
// Unless evenAfterInterrupt (the lines that tell of the interrupt), nothing
// is written once one has come: -1, errno EINTR.
ssize_t WriteUnlessInterrupted(int fd, const char* data, std::size_t size, bool evenAfterInterrupt);

// Whether a write that evenAfterInterrupt allows may try again after a tick
// that ended its wait: the lines after an interrupt have about a second in
// all, so that a stalled console or pipe never holds the run's end.
bool MayWaitAfterInterrupt();

// openat(folder, path, flags, mode) in the same way (opening a pipe waits
// for its reader); nothing is opened or created once an interrupt has come.
int OpenUnlessInterrupted(int folder, const char* path, int flags, mode_t mode = 0);

// Ends the process by the signal that interrupted it.
[[noreturn]] void EndByInterrupt();

// Ends the process by signal, at its default action (SIGPIPE, say).
[[noreturn]] void EndBySignal(int signal);
