#include "Descriptors.h"

#include "Signals.h"

#include <cstdio>
#include <poll.h>

namespace {

// Waits until fd takes more, for at most milliseconds (-1: as long as it
// takes): a descriptor that the parent left non-blocking, and shares, whose
// flags stay as they are, or a console after an interrupt. False, with
// errno, when it does not take more by then or the wait is broken. Apart
// from the writes, which it would slow.
[[gnu::noinline, gnu::cold]] bool WaitToWrite(int fd, int milliseconds)
{
    pollfd ready{fd, POLLOUT, 0};
    const int got = poll(&ready, 1, milliseconds);
    if (got == 0)
        errno = EINTR; // the interrupt's second is over
    return got > 0;
}

// Writes all of text to fd, riding out signals that are no interrupt. After
// one, the output writes nothing more; the console waits for each line
// only until the interrupt's second is over, in a poll bounded by it, never
// in a write, so that no late signal is needed to end the wait. How much of
// text was written.
std::size_t WriteWhole(int fd, std::string_view text, bool console)
{
    std::size_t done = 0;
    while (done < text.size()) {
        if (Interrupted() != 0 && (!console || !WaitToWrite(fd, GraceLeft()))) {
            errno = EINTR;
            break;
        }
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written == 0) {
            errno = EIO; // takes nothing, and would not say why
            break;
        }
        // Taking more, or failed: the next write tells. After an interrupt,
        // the wait is the loop's.
        if (errno == EAGAIN && (Interrupted() != 0 || WaitToWrite(fd, -1)))
            continue;
        if (errno != EINTR)
            break;
    }
    return done;
}

} // namespace

int OpenUnlessInterrupted(int folder, const char* path, int flags, mode_t mode)
{
    for (;;) {
        if (Interrupted() != 0) {
            errno = EINTR;
            return -1;
        }
        const int fd = openat(folder, path, flags, mode);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

int Reopen(int node, const struct stat& status, int folder, const ByteString& name, int flags,
           Failure& why)
{
    char held[32];
    std::snprintf(held, sizeof held, "/proc/self/fd/%d", node);
    int fd = AboveStandardStreams(OpenUnlessInterrupted(AT_FDCWD, held, flags));
    if (fd < 0 && errno == ENOENT)
        fd = AboveStandardStreams(OpenUnlessInterrupted(folder, name.c_str(), flags));
    struct stat opened {};
    if (fd < 0 || fstat(fd, &opened) != 0) {
        why = {errno, nullptr};
        CloseIfOpen(fd);
        return -1;
    }
    if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
        why = {0, "replaced while it was opened"};
        close(fd);
        return -1;
    }
    return fd;
}

std::size_t WriteToOutput(int fd, std::string_view text)
{
    return WriteWhole(fd, text, false);
}

bool WriteToConsole(int fd, std::string_view text)
{
    return WriteWhole(fd, text, true) == text.size();
}
