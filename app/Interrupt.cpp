#include "Interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// How often a wait is broken once an interrupt has come, and how long the
// lines after it may wait in all.
constexpr suseconds_t TickMicroseconds = 20'000;
constexpr std::int64_t GraceNanoseconds = 1'000'000'000;

volatile std::sig_atomic_t Caught = 0;
// When the interrupt came; written by its handler before Caught is set,
// and read only once Caught is, each side of a signal fence.
std::int64_t CaughtAt = 0;

// Whether the lines after an interrupt may still wait for the console.
bool WithinGrace()
{
    std::atomic_signal_fence(std::memory_order_acquire);
    return MonotonicNanoseconds() - CaughtAt < GraceNanoseconds;
}

sigset_t Only(std::initializer_list<int> signals)
{
    sigset_t set{};
    sigemptyset(&set);
    for (const int signal : signals)
        sigaddset(&set, signal);
    return set;
}

// A call that waits returns EINTR at a signal's arrival, but one that
// arrives between the check of Caught and the call would leave the call
// waiting: a steady tick from then on ends any wait soon after. Calls are
// never left from the handler, so what one did is never lost.
void StartTicking()
{
    const itimerval every{{0, TickMicroseconds}, {0, TickMicroseconds}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

void DisarmTimer(int which = ITIMER_REAL)
{
    const itimerval never{};
    setitimer(which, &never, nullptr);
}

void StopTicking()
{
    DisarmTimer();
    std::signal(SIGALRM, SIG_IGN);
}

// A tick only ends a wait.
extern "C" void NoteTick(int)
{
}

extern "C" void NoteInterrupt(int signal)
{
    if (Caught != 0)
        EndBySignal(signal); // a second one: the user will not wait
    const int error = errno;
    CaughtAt = MonotonicNanoseconds();
    std::atomic_signal_fence(std::memory_order_release);
    Caught = signal;
    StartTicking();
    errno = error;
}

// Waits until fd, which said EAGAIN, takes more: a descriptor that the
// parent left non-blocking, and shares, whose flags stay as they are. False,
// with errno, when the wait is broken. Apart from the writes, which it
// would slow.
[[gnu::noinline, gnu::cold]] bool WaitToWrite(int fd)
{
    pollfd ready{fd, POLLOUT, 0};
    return poll(&ready, 1, -1) >= 0;
}

// Writes all of text to fd, riding out signals that are no interrupt. After
// one, the output writes nothing more; the console tries each line and
// waits for it only within the grace. How much of text was written.
std::size_t WriteWhole(int fd, std::string_view text, bool console)
{
    std::size_t done = 0;
    while (done < text.size()) {
        if (Caught != 0 && !console) {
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
        // Taking more, or failed: the next write tells.
        if (errno == EAGAIN && WaitToWrite(fd))
            continue;
        if (errno != EINTR || (Caught != 0 && !(console && WithinGrace())))
            break;
    }
    return done;
}

} // namespace

void CatchInterrupts()
{
    // Interval timers outlive exec. A parent's profiling or virtual timer
    // would end the run at its first tick (SIGPROF, SIGVTALRM); its real
    // one would break waits for nothing, and the ticks are the run's own.
    for (const int which : {ITIMER_PROF, ITIMER_VIRTUAL, ITIMER_REAL})
        DisarmTimer(which);
    // No SA_RESTART, here and below: a waiting open or write returns EINTR.
    struct sigaction tick {};
    tick.sa_handler = NoteTick;
    sigemptyset(&tick.sa_mask);
    sigaction(SIGALRM, &tick, nullptr);
    // A SIGALRM the parent left blocked would never end a wait.
    const sigset_t alarm = Only({SIGALRM});
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        // An ignored signal stays ignored: a job started with "&" by a
        // script must not be stopped by the terminal's interrupt.
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = NoteInterrupt;
        action.sa_mask = Only({SIGINT, SIGTERM, SIGHUP});
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
}

int Interrupted()
{
    return Caught;
}

std::size_t WriteToOutput(int fd, std::string_view text)
{
    return WriteWhole(fd, text, false);
}

bool WriteToConsole(int fd, std::string_view text)
{
    return WriteWhole(fd, text, true) == text.size();
}

int OpenUnlessInterrupted(int folder, const char* path, int flags, mode_t mode)
{
    for (;;) {
        if (Caught != 0) {
            errno = EINTR;
            return -1;
        }
        const int fd = openat(folder, path, flags, mode);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

std::int64_t MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    return now.tv_sec * std::int64_t{1'000'000'000} + now.tv_nsec;
}

void EndByInterrupt()
{
    EndBySignal(Caught);
}

// Also called from the handler: only async-signal-safe calls.
void EndBySignal(int signal)
{
    StopTicking();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    const sigset_t only = Only({signal});
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    // Reached where the signal does not kill: as the first process of a
    // PID namespace (a container's entry), whose default actions are void.
    std::_Exit(128 + signal);
}
