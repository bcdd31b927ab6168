#include "Interrupt.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t Caught = 0;
// Set while a call may wait: the handler then leaves the call through
// Escape, whether the call has begun to wait or is about to.
volatile std::sig_atomic_t Waiting = 0;
sigjmp_buf Escape;

sigset_t InterruptSignals()
{
    sigset_t signals{};
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, signal);
    return signals;
}

extern "C" void NoteInterrupt(int signal)
{
    Caught = signal;
    if (Waiting != 0) {
        Waiting = 0;
        // Leaves write or open, both safe to leave from a signal handler.
        siglongjmp(Escape, 1); // NOLINT(bugprone-signal-handler)
    }
}

// Makes call (a write or an open) so that an interrupt ends it: -1, with
// errno EINTR, when one did; -1 when one had come before and call is not to
// be made.
template <typename Call> auto MakeUnlessInterrupted(Call call, bool evenAfterInterrupt)
{
    using Result = decltype(call());
    if (sigsetjmp(Escape, 0) != 0) {
        // Left through the handler, which blocks the three signals while
        // it runs: let the next one in.
        const sigset_t signals = InterruptSignals();
        sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        errno = EINTR;
        return Result{-1};
    }
    // Waiting first: an interrupt after this line leaves through Escape,
    // one before it is seen by the check.
    Waiting = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (Caught != 0 && !evenAfterInterrupt) {
        Waiting = 0;
        return Result{-1};
    }
    const Result result = call();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    Waiting = 0;
    return result;
}

} // namespace

void CatchInterrupts()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        // An ignored signal stays ignored: a job started with "&" by a
        // script must not be stopped by the terminal's interrupt.
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = NoteInterrupt;
        action.sa_mask = InterruptSignals();
        // No SA_RESTART: a blocking open or write returns EINTR at once.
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
    return MakeUnlessInterrupted([=] { return write(fd, data, size); }, evenAfterInterrupt);
}

int OpenUnlessInterrupted(const char* path, int flags, mode_t mode)
{
    return MakeUnlessInterrupted([=] { return open(path, flags, mode); }, false);
}

void EndByInterrupt()
{
    EndBySignal(Caught);
}

void EndBySignal(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal); // not reached for a signal that kills
}
