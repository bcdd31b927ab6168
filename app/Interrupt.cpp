#include "Interrupt.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t Caught = 0;

extern "C" void NoteInterrupt(int signal)
{
    Caught = signal;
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
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a blocking open or write returns EINTR at once.
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
}

int Interrupted()
{
    return Caught;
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
