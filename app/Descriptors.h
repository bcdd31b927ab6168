// Descriptors the run opens.
#pragma once

#include "ByteString.h"
#include "Console.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Opens again, with flags, what node looked at (status): through /proc, so
// that nothing put at the name since counts; where /proc is missing, by
// name in folder once more. Either way what opened must be what was looked
// at. The descriptor, or -1 with why. An open that waits (a pipe's, for
// its other end) ends at an interrupt.
int Reopen(int node, const struct stat& status, int folder, const ByteString& name, int flags,
           Failure& why);
