#include "Progress.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

constexpr std::int64_t RedrawNanoseconds = 100'000'000;

bool Shown = false;
std::uint64_t Total = 0;
std::int64_t StartTime = 0;
std::int64_t LastDraw = 0;

std::int64_t Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The terminal is only a courtesy: a failed write is not the run's failure.
void Draw(const char* text, int length)
{
    if (length > 0 && write(STDERR_FILENO, text, static_cast<std::size_t>(length)) < 0) {
        Shown = false;
    }
}

void DrawProgress(std::uint64_t done, std::int64_t now)
{
    const double seconds = static_cast<double>(now - StartTime) / 1e9;
    const double mib = 1024.0 * 1024.0;
    const double rate = seconds > 0 ? static_cast<double>(done) / mib / seconds : 0.0;
    char line[128];
    const int length =
        std::snprintf(line, sizeof line, "\r%3" PRIu64 "%%  %.1f of %.1f MiB  %.1f MiB/s\033[K",
                      done * 100 / Total, static_cast<double>(done) / mib,
                      static_cast<double>(Total) / mib, rate);
    Draw(line, length);
    LastDraw = now;
}

} // namespace

void StartProgress(std::uint64_t size)
{
    Shown = size >= ProgressMinimumSize && isatty(STDERR_FILENO) == 1;
    if (!Shown)
        return;
    Total = size;
    StartTime = Now();
    DrawProgress(0, StartTime);
}

void UpdateProgress(std::uint64_t done)
{
    if (!Shown)
        return;
    const std::int64_t now = Now();
    if (now - LastDraw >= RedrawNanoseconds)
        DrawProgress(done, now);
}

void EndProgress()
{
    if (!Shown)
        return;
    static const char clear[] = "\r\033[K";
    Draw(clear, sizeof clear - 1);
    Shown = false;
}
