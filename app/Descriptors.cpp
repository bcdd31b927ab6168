#include "Descriptors.h"

#include "Interrupt.h"

#include <cstdio>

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
