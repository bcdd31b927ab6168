// Writing a whole buffer, for the console lines and the output alike.
#pragma once

#include "Interrupt.h"

#include <cerrno>
#include <string_view>
#include <unistd.h>

// Writes all of text to fd. A short write is followed by another for the
// rest, which either finishes the job or tells why (a full disk, the file
// size limit); a signal that is no interrupt is ridden out. False, with
// errno set, when fd takes no more.
inline bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR && Interrupted() == 0)
            continue;
        if (written == 0)
            errno = EIO;
        return false;
    }
    return true;
}
