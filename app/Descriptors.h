// Descriptors the run opens, and the loops that open and write them: what
// may still be opened or written once an interrupt has come is decided
// here alone (Signals.h).
#pragma once

#include "ByteString.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Why a step failed: an errno value, or where none says it, the program's
// own words ("replaced while it was opened").
struct Failure {
    int error = 0;
    const char* text = nullptr;
};

// A descriptor above standard input, output and error: one of them may be
// closed, and a file opened in its place would receive what is meant for
// it. Closes fd when it has to move it.
inline int AboveStandardStreams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

// Closes fd when it is open, keeping errno.
inline void CloseIfOpen(int& fd)
{
    if (fd < 0)
        return;
    const int error = errno;
    close(fd);
    errno = error;
    fd = -1;
}

// openat(folder, path, flags, mode), which for a pipe's output waits for
// its reader. Nothing is opened or created once an interrupt has come, and
// a wait it breaks ends; any other signal's break is ridden out.
int OpenUnlessInterrupted(int folder, const char* path, int flags, mode_t mode = 0);

// Opens again, with flags, what node looked at (status): through /proc, so
// that nothing put at the name since counts; where /proc is missing, by
// name in folder once more. Either way what opened must be what was looked
// at. The descriptor, or -1 with why.
int Reopen(int node, const struct stat& status, int folder, const ByteString& name, int flags,
           Failure& why);

// Writes all of text to the output fd, a short write followed by another
// for the rest. Nothing is written once an interrupt has come, and a wait
// in a write ends with the interrupt's second at the latest; what a call
// wrote counts. A descriptor left non-blocking (EAGAIN) is waited for as a
// blocking one would be. How much of text was written: less, with errno
// (EINTR for an interrupt), when fd takes no more or an interrupt stopped
// it.
std::size_t WriteToOutput(int fd, std::string_view text);

// The same for a console line on standard output or error, which also goes
// out after an interrupt, to tell of it: within the second after it, so
// that a stalled console or pipe never holds the run's end. False when it
// was not written whole.
bool WriteToConsole(int fd, std::string_view text);
