#include "Console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Writes all of text to fd; false on any failure.
bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

void WriteLine(std::string_view head, std::string_view tail)
{
    std::string line;
    line.reserve(head.size() + tail.size() + 1);
    line.append(head).append(tail).push_back('\n');
    if (!WriteAll(STDOUT_FILENO, line)) {
        const int error = errno;
        ReportProblem(std::string("standard output failed: ") + std::strerror(error));
        std::exit(1);
    }
}

void ReportProblem(std::string_view text)
{
    std::string line = "zandrel: ";
    line.append(text).push_back('\n');
    WriteAll(STDERR_FILENO, line);
}
