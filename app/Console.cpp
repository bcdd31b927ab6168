#include "Console.h"

#include "Interrupt.h"
#include "WriteAll.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

bool Reported = false;

std::string Visible(std::string_view name)
{
    std::string shown(name);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

} // namespace

void WriteLine(std::string_view head, std::string_view tail)
{
    std::string line;
    line.reserve(head.size() + tail.size() + 1);
    line.append(head).append(tail).push_back('\n');
    if (WriteAll(STDOUT_FILENO, line))
        return;
    const int error = errno;
    if (error == EPIPE)
        EndBySignal(SIGPIPE); // the reader has gone: end quietly, as filters do
    if (error == EINTR)
        EndByInterrupt(); // stuck on a full standard output: the verdict cannot be told
    ReportError("standard output", "write failed", error);
    std::exit(1);
}

std::string ShownName(std::string_view name)
{
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal ? Visible(name) : std::string(name);
}

void ReportProblem(std::string_view name, std::string_view what, std::string_view why)
{
    if (Reported)
        return;
    Reported = true;
    std::string line = "zandrel: " + Visible(name) + ": ";
    line.append(what);
    if (!why.empty())
        line.append(": ").append(why);
    line.push_back('\n');
    WriteAll(STDERR_FILENO, line);
}

void ReportError(std::string_view name, std::string_view what, int error)
{
    ReportProblem(name, what, std::strerror(error));
}
