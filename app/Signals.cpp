#include "Signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The signals caught as interrupts, but the real-time ones, which are too.
constexpr int Interrupts[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGTERM,
    SIGALRM,
    SIGUSR1,
    SIGUSR2,
    SIGXCPU,
    SIGVTALRM,
    SIGPROF,
    SIGIO,
    SIGPWR,
    SIGTRAP,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    // The program's faults: interrupts only where another process sends them.
    SIGSEGV,
    SIGBUS,
    SIGILL,
    SIGFPE,
    SIGABRT,
    SIGSYS,
};

// How long the lines after an interrupt may wait for the console: once.
constexpr itimerspec Grace{{0, 0}, {1, 0}};

volatile std::sig_atomic_t Caught = 0;
volatile std::sig_atomic_t OutputWithRoom = -1; // the output, with room past its end
timespec CaughtAt{};                            // when, as CLOCK_MONOTONIC tells
timer_t GraceTimer{};
bool TimerMade = false;
bool AlarmIgnored = false; // SIGALRM was ignored at the start: only the timer's counts

template <typename Each> void EachInterrupt(Each each)
{
    for (const int signal : Interrupts)
        each(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        each(signal);
}

bool Fault(int signal)
{
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE ||
           signal == SIGABRT || signal == SIGSYS;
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
    if (OutputWithRoom >= 0 && fstat(OutputWithRoom, &status) == 0) {
        [[maybe_unused]] const int given = ftruncate(OutputWithRoom, status.st_size);
    }
}

// Only async-signal-safe calls.
extern "C" void NoteSignal(int signal, siginfo_t* info, void*)
{
    const int error = errno;
    // The timer's own (SI_TIMER), or alarm's where no timer could be made.
    const bool graceOver = signal == SIGALRM && (info->si_code == SI_TIMER ||
                                                 (!TimerMade && info->si_code == SI_KERNEL));
    const bool sent = info->si_code <= 0 && info->si_code != SI_TIMER && info->si_pid != getpid();
    if (graceOver || (signal == SIGALRM && AlarmIgnored && sent)) {
        // The wait under way is broken; nothing waits after it.
    } else if (Fault(signal) && !sent) {
        // The program's own: nothing it would do now can be trusted. A
        // fault comes again once the handler returns; one the program sent
        // itself (abort) is sent again, to come then.
        GiveBack();
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
        if (info->si_code <= 0)
            raise(signal);
    } else if (Caught != 0) {
        // A second one: the user will not wait.
        GiveBack();
        EndBySignal(signal);
    } else {
        clock_gettime(CLOCK_MONOTONIC, &CaughtAt);
        std::atomic_signal_fence(std::memory_order_release); // the time, then the signal
        Caught = signal;
        if (TimerMade)
            timer_settime(GraceTimer, 0, &Grace, nullptr);
        else
            alarm(1);
    }
    errno = error;
}

} // namespace

void CatchSignals()
{
    // Interval timers outlive exec. A parent's profiling or virtual timer
    // would end the run at its first tick, and its real one would interrupt
    // it.
    for (const int which : {ITIMER_PROF, ITIMER_VIRTUAL, ITIMER_REAL})
        Disarm(which);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    TimerMade = timer_create(CLOCK_MONOTONIC, &event, &GraceTimer) == 0;
    // One handler runs to its end before another's.
    sigset_t interrupts{};
    sigemptyset(&interrupts);
    EachInterrupt([&](int signal) { sigaddset(&interrupts, signal); });
    EachInterrupt([&](int signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) != 0)
            return;
        // An ignored signal stays ignored; SIGALRM is the timer's too.
        const bool ignored = action.sa_handler == SIG_IGN;
        if (signal == SIGALRM)
            AlarmIgnored = ignored;
        else if (ignored)
            return;
        // No SA_RESTART: a waiting open or write returns EINTR.
        action.sa_sigaction = NoteSignal;
        action.sa_mask = interrupts;
        action.sa_flags = SA_SIGINFO;
        sigaction(signal, &action, nullptr);
    });
    sigset_t alarmSet{};
    sigemptyset(&alarmSet);
    sigaddset(&alarmSet, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarmSet, nullptr); // a parent's block would keep the timer out
}

int Interrupted()
{
    return Caught;
}

int GraceLeft()
{
    if (Caught == 0)
        return 0;
    std::atomic_signal_fence(std::memory_order_acquire);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long passed =
        (now.tv_sec - CaughtAt.tv_sec) * 1000LL + (now.tv_nsec - CaughtAt.tv_nsec) / 1'000'000;
    return passed >= 1000 ? 0 : static_cast<int>(1000 - passed);
}

void GiveBackAtSignal(int fd)
{
    OutputWithRoom = fd;
}

void EndByInterrupt()
{
    EndBySignal(Caught);
}

// Also called from the handler: only async-signal-safe calls.
void EndBySignal(int signal)
{
    if (TimerMade) {
        const itimerspec never{};
        timer_settime(GraceTimer, 0, &never, nullptr);
    } else {
        alarm(0);
    }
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
