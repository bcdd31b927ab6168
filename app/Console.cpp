#include "Console.h"

#include "Characters.h"
#include "Descriptors.h"
#include "Progress.h"
#include "Signals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <unistd.h>

namespace {

bool Reported = false;
int StdoutIsTerminal = -1; // not yet asked

// name with every character that the locale does not print (controls, C1
// controls, bytes that are no character) shown as "?", as ls shows them.
ByteString Visible(std::string_view name)
{
    ByteString shown;
    shown.reserve(name.size());
    std::mbstate_t state{};
    while (!name.empty()) {
        wchar_t wide = 0;
        std::size_t used = FirstCharacter(name, state, wide);
        if (used != 0 && std::iswprint(static_cast<wint_t>(wide)) != 0) {
            shown.append(name.substr(0, used));
        } else {
            shown.push_back('?');
            if (used == 0) {
                used = 1; // one byte at a time through what is no character
                state = {};
            }
        }
        name.remove_prefix(used);
    }
    return shown;
}

// The one reason of a run on standard error.
void WriteReason(std::string_view name, std::string_view what, std::string_view why)
{
    if (Reported)
        return;
    Reported = true;
    EndProgress(); // the reason starts on a clean line
    ByteString line = "zandrel: " + Visible(name) + ": ";
    line.append(what);
    if (!why.empty())
        line.append(": ").append(why);
    line.push_back('\n');
    WriteToConsole(STDERR_FILENO, line);
}

} // namespace

void WriteLine(std::string_view head, std::string_view tail)
{
    ByteString line;
    line.reserve(head.size() + tail.size() + 1);
    line.append(head).append(tail).push_back('\n');
    // Also after an interrupt: the verdict must still be told.
    if (WriteToConsole(STDOUT_FILENO, line))
        return;
    const int error = errno;
    if (error == EPIPE && Interrupted() == 0)
        EndBySignal(SIGPIPE); // the reader has gone: end quietly, as filters do
    WriteReason("standard output", "write failed", std::strerror(error));
    if (Interrupted() != 0)
        EndByInterrupt(); // a stalled or gone standard output: end as asked
    std::exit(1);
}

ByteString ShownName(std::string_view name)
{
    if (StdoutIsTerminal < 0)
        StdoutIsTerminal = isatty(STDOUT_FILENO);
    return StdoutIsTerminal == 1 ? Visible(name) : ByteString(name);
}

void ReportProblem(std::string_view name, std::string_view what, std::string_view why)
{
    if (Interrupted() == 0)
        WriteReason(name, what, why);
}

void ReportError(std::string_view name, std::string_view what, int error)
{
    ReportProblem(name, what, std::strerror(error));
}

void ReportFailure(std::string_view name, std::string_view what, const Failure& why)
{
    ReportProblem(name, what, why.text != nullptr ? why.text : std::strerror(why.error));
}

void ReportInterrupt(std::string_view name)
{
    WriteReason(name, "conversion stopped", "interrupted");
}
