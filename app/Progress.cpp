#include "Progress.h"

#include "Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The monotonic clock, in nanoseconds.
std::int64_t MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * std::int64_t{1'000'000'000} + now.tv_nsec;
}

// Inputs smaller than this finish before a progress line would help.
constexpr std::uint64_t ProgressMinimumSize = std::uint64_t{64} << 20;

constexpr std::int64_t RedrawNanoseconds = 100'000'000;

bool Shown = false;
std::uint64_t Total = 0;
std::int64_t StartTime = 0;
std::int64_t LastDraw = 0;

// The terminal's width, read at every redraw so that a resize counts; 0
// when it does not say.
std::size_t Columns()
{
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Draws text over the line, cut to the terminal's width: a line that
// wrapped could not be drawn over, and on some terminals the last column
// wraps (a terminal that does not say, 0, cuts nothing). The terminal is
// only a courtesy: a failed write is not the run's failure, and ends the
// drawing. The erase goes out after an interrupt too, so that the reason
// that follows starts on a clean line; and for a failed allocation, so the
// line is put together without one.
void Draw(std::string_view text)
{
    char line[128];
    text = text.substr(0, std::min(Columns() - 1, sizeof line - 4));
    line[0] = '\r';
    std::memcpy(line + 1, text.data(), text.size());
    static constexpr char Erase[] = {'\033', '[', 'K'}; // to the line's end
    std::memcpy(line + 1 + text.size(), Erase, sizeof Erase);
    if (!WriteToConsole(STDERR_FILENO, std::string_view(line, text.size() + 4)))
        Shown = false;
}

void DrawProgress(std::uint64_t done, std::int64_t now)
{
    const double seconds = static_cast<double>(now - StartTime) / 1e9;
    const double mib = 1024.0 * 1024.0;
    const double rate = seconds > 0 ? static_cast<double>(done) / mib / seconds : 0.0;
    char text[96];
    const int length = std::snprintf(
        text, sizeof text, "%3" PRIu64 "%%  %.1f of %.1f MiB  %.1f MiB/s", done * 100 / Total,
        static_cast<double>(done) / mib, static_cast<double>(Total) / mib, rate);
    Draw(std::string_view(text, static_cast<std::size_t>(std::max(length, 0))));
    LastDraw = now;
}

} // namespace

void StartProgress(std::uint64_t size)
{
    Shown = size >= ProgressMinimumSize && isatty(STDERR_FILENO) == 1;
    if (!Shown)
        return;
    Total = size;
    StartTime = MonotonicNanoseconds();
    DrawProgress(0, StartTime);
}

void UpdateProgress(std::uint64_t done)
{
    if (!Shown)
        return;
    const std::int64_t now = MonotonicNanoseconds();
    if (now - LastDraw >= RedrawNanoseconds)
        DrawProgress(done, now);
}

void EndProgress()
{
    if (!Shown)
        return;
    const int error = errno;
    Draw("");
    Shown = false;
    errno = error;
}
