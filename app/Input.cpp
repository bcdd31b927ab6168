#include "Input.h"

#include "Console.h"
#include "Descriptors.h"
#include "Signals.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The size of the open input in, whose status is status. Files of the
// kernel's pseudo file systems say 0 and have content, and often cannot
// seek. -1, with the reason told.
off_t InputSize(const ByteString& InFile, int in, const struct stat& status)
{
    if (S_ISREG(status.st_mode) && status.st_size == 0) {
        char probe = 0;
        const ssize_t got = ReadFully(in, &probe, 1);
        if (got == 0)
            return 0;
        if (got > 0)
            ReportProblem(InFile, "has no size (reports 0 bytes but is not empty)");
        else
            ReportError(InFile, "read failed", errno);
        return -1;
    }
    const off_t size = lseek(in, 0, SEEK_END);
    if (size < 0 || lseek(in, 0, SEEK_SET) < 0) {
        ReportError(InFile, "cannot find its size", errno);
        return -1;
    }
    return size;
}

// Opens for reading what node looked at, when it has a size; -1, with the
// reason told.
int OpenLookedAt(const ByteString& InFile, int node, struct stat& status)
{
    if (fstat(node, &status) != 0) {
        ReportError(InFile, "cannot find its size", errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
        ReportProblem(InFile, "has no size (not a plain file)");
        return -1;
    }
    Failure why;
    const int in =
        Reopen(node, status, AT_FDCWD, InFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, why);
    if (in < 0) {
        ReportFailure(InFile, "cannot open", why);
        return -1;
    }
    // Reads wait for their bytes from here on.
    if (fcntl(in, F_SETFL, 0) != 0) {
        ReportError(InFile, "cannot open", errno);
        close(in);
        return -1;
    }
    return in;
}

} // namespace

int OpenInput(const ByteString& InFile, struct stat& status, off_t& size)
{
    const int node = AboveStandardStreams(open(InFile.c_str(), O_PATH | O_CLOEXEC));
    if (node < 0) {
        ReportError(InFile, "cannot open", errno);
        return -1;
    }
    const int in = OpenLookedAt(InFile, node, status);
    close(node);
    if (in < 0)
        return -1;
    size = InputSize(InFile, in, status);
    if (size < 0) {
        close(in);
        return -1;
    }
    // Read in order, start to end: the kernel may read further ahead.
    posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    return in;
}

ssize_t ReadFully(int in, char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(in, data + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0)
            break;
        if (errno != EINTR || Interrupted() != 0)
            return -1;
    }
    return static_cast<ssize_t>(done);
}
