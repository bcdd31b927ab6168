#include "Signals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// How long the lines after an interrupt may wait for the console; after
// it, a wait is broken at once (within a tick).
constexpr itimerval Grace{{0, 50'000}, {1, 0}};

volatile std::sig_atomic_t Caught = 0;
volatile std::sig_atomic_t GraceEnded = 0;
volatile std::sig_atomic_t Roomy = -1; // the output, with room past its end

// Whether signal ends a process by default and is one to catch.
bool Ending(int signal)
{
    switch (signal) {
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
    case SIGUSR1:
    case SIGUSR2:
    case SIGXCPU:
    case SIGVTALRM:
    case SIGPROF:
    case SIGIO:
    case SIGPWR:
    case SIGTRAP:
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
        return true;
    default:
        return signal >= SIGRTMIN && signal <= SIGRTMAX;
    }
}

void Disarm(int which)
{
    const itimerval never{};
    setitimer(which, &never, nullptr);
}

// Gives back the room past the output's end, at its size: what was written.
// Only async-signal-safe calls.
void GiveBack()
{
    struct stat status {};
    if (Roomy >= 0 && fstat(Roomy, &status) == 0) {
        [[maybe_unused]] const int given = ftruncate(Roomy, status.st_size);
    }
}

extern "C" void NoteAlarm(int)
{
    // An alarm before any interrupt is a stray one: it only breaks a wait,
    // which is taken up again.
    if (Caught != 0)
        GraceEnded = 1;
}

extern "C" void NoteInterrupt(int signal)
{
    if (Caught != 0) {
        // A second one: the user will not wait.
        GiveBack();
        EndBySignal(signal);
    }
    const int error = errno;
    Caught = signal;
    setitimer(ITIMER_REAL, &Grace, nullptr);
    errno = error;
}

} // namespace

void CatchSignals()
{
    // Interval timers outlive exec. A parent's profiling or virtual timer
    // would end the run at its first tick, and its real one would break
    // waits for nothing, and take the run's own alarm.
    for (const int which : {ITIMER_PROF, ITIMER_VIRTUAL, ITIMER_REAL})
        Disarm(which);
    // No SA_RESTART, here and below: a waiting open or write returns EINTR.
    struct sigaction alarmAction {};
    alarmAction.sa_handler = NoteAlarm;
    sigemptyset(&alarmAction.sa_mask);
    sigaction(SIGALRM, &alarmAction, nullptr);
    sigset_t alarmSet{};
    sigemptyset(&alarmSet);
    sigaddset(&alarmSet, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarmSet, nullptr); // a parent's block would keep it out
    // One interrupt's handler runs to its end before another's.
    sigset_t ending{};
    sigemptyset(&ending);
    for (int signal = 1; signal <= SIGRTMAX; ++signal)
        if (Ending(signal))
            sigaddset(&ending, signal);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        struct sigaction action {};
        // An ignored signal stays ignored.
        if (!Ending(signal) || sigaction(signal, nullptr, &action) != 0 ||
            action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = NoteInterrupt;
        action.sa_mask = ending;
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
}

int Interrupted()
{
    return Caught;
}

bool GraceOver()
{
    return GraceEnded != 0;
}

void GiveBackAtSignal(int fd)
{
    Roomy = fd;
}

void EndByInterrupt()
{
    EndBySignal(Caught);
}

// Also called from the handler: only async-signal-safe calls.
void EndBySignal(int signal)
{
    Disarm(ITIMER_REAL);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // Reached where the signal does not kill: as the first process of a
    // PID namespace (a container's entry), whose default actions are void.
    std::_Exit(128 + signal);
}
