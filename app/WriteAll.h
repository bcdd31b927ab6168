// Writing a whole buffer, for the console lines and the output alike.
#pragma once

#include "Interrupt.h"

#include <cerrno>
#include <string_view>

// Writes all of text to fd. A short write is followed by another for the
// rest, which either finishes the job or tells why (a full disk, the file
// size limit); a signal that is no interrupt is ridden out. Once an
// interrupt has come nothing more is written, unless evenAfterInterrupt,
// and then only for as long as MayWaitAfterInterrupt allows. False, with
// errno set, when fd takes no more or an interrupt stopped the write.
inline bool WriteAll(int fd, std::string_view text, bool evenAfterInterrupt = false)
{
    while (!text.empty()) {
        const ssize_t written =
            WriteUnlessInterrupted(fd, text.data(), text.size(), evenAfterInterrupt);
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written == 0) {
            errno = EIO; // takes nothing, and would not say why
            return false;
        }
        if (errno != EINTR)
            return false;
        if (Interrupted() != 0 && (!evenAfterInterrupt || !MayWaitAfterInterrupt()))
            return false;
    }
    return true;
}
