// SIGINT, SIGTERM and SIGHUP stop a run at the next chunk instead of killing
// it mid-line: the run says so, and then ends by the same signal so that a
// shell loop or make around it stops too.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Catches the three signals, except those the caller told us to ignore.
void CatchInterrupts();

// The signal that interrupted the run, or 0.
int Interrupted();

// write(fd, data, size), except that an interrupt ends it even while it
// waits (for a full pipe, a stalled terminal), and also one that comes
// just before the wait begins, which a check of Interrupted() followed by
// the write would miss: then -1 with errno EINTR. Unless evenAfterInterrupt
// (for the lines that tell of the interrupt), nothing is written once an
// interrupt has come: -1, and Interrupted() says why.
ssize_t WriteUnlessInterrupted(int fd, const char* data, std::size_t size, bool evenAfterInterrupt);

// open(path, flags, mode) in the same way (opening a pipe waits for its
// reader); nothing is opened or created once an interrupt has come.
int OpenUnlessInterrupted(const char* path, int flags, mode_t mode = 0);

// Ends the process by the signal that interrupted it.
[[noreturn]] void EndByInterrupt();

// Ends the process by signal, at its default action (SIGPIPE, say).
[[noreturn]] void EndBySignal(int signal);
