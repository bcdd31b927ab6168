#include "Interrupt.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <sys/time.h>
#include <unistd.h>

namespace {

// How often a wait is broken once an interrupt has come, and how many such
// ticks the lines after it may wait in all (about a second).
constexpr suseconds_t TickMicroseconds = 20'000;
constexpr int TicksAfterInterrupt = 50;

volatile std::sig_atomic_t Caught = 0;
volatile std::sig_atomic_t Ticks = 0;

sigset_t InterruptSignals()
{
    sigset_t signals{};
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, signal);
    return signals;
}

// A call that waits returns EINTR at a signal's arrival, but one that
// arrives between the check of Interrupted() and the call would leave the
// call waiting: a steady tick from then on ends any wait soon after. Calls
// are never left from the handler, so what one did is never lost.
void StartTicking()
{
    const itimerval every{{0, TickMicroseconds}, {0, TickMicroseconds}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

void StopTicking()
{
    const itimerval never{};
    setitimer(ITIMER_REAL, &never, nullptr);
    std::signal(SIGALRM, SIG_IGN);
}

extern "C" void NoteTick(int)
{
    Ticks = Ticks + 1;
}

extern "C" void NoteInterrupt(int signal)
{
    if (Caught != 0)
        EndBySignal(signal); // a second one: the user will not wait
    Caught = signal;
    StartTicking();
}

} // namespace

void CatchInterrupts()
{
    // No SA_RESTART, here and below: a waiting open or write returns EINTR.
    struct sigaction tick {};
    tick.sa_handler = NoteTick;
    sigemptyset(&tick.sa_mask);
    sigaction(SIGALRM, &tick, nullptr);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        // An ignored signal stays ignored: a job started with "&" by a
        // script must not be stopped by the terminal's interrupt.
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = NoteInterrupt;
        action.sa_mask = InterruptSignals();
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
}

int Interrupted()
{
    return Caught;
}

ssize_t WriteUnlessInterrupted(int fd, const char* data, std::size_t size, bool evenAfterInterrupt)
{
    if (Caught != 0 && !evenAfterInterrupt) {
        errno = EINTR;
        return -1;
    }
    return write(fd, data, size);
}

bool MayWaitAfterInterrupt()
{
    return Ticks < TicksAfterInterrupt;
}

int OpenUnlessInterrupted(int folder, const char* path, int flags, mode_t mode)
{
    if (Caught != 0) {
        errno = EINTR;
        return -1;
    }
    return openat(folder, path, flags, mode);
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
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    // Reached where the signal does not kill: as the first process of a
    // PID namespace (a container's entry), whose default actions are void.
    std::_Exit(128 + signal);
}
