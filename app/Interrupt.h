// SIGINT, SIGTERM and SIGHUP stop a run at the next chunk instead of killing
// it mid-line: the run says so, and then ends by the same signal so that a
// shell loop or make around it stops too. A second one ends it at once.
//
// What may still be written or opened once one has come is decided here
// alone: nothing more of the output, and the lines that tell of the
// interrupt for about a second from its arrival. Any other signal that
// breaks a wait (a stray SIGALRM, say) is ridden out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

// Takes charge of the signals the run relies on: catches the three
// interrupts, except those that were ignored when the program started (a
// job started with "&" by a script) and those its parent left blocked,
// which are never seen; and owns SIGALRM, whose ticks end waits after an
// interrupt: unblocked, caught, and any interval timer inherited across
// exec disarmed.
void CatchInterrupts();

// The signal that interrupted the run, or 0.
int Interrupted();

// Writes all of text to the output fd, a short write followed by another
// for the rest. Nothing is written once an interrupt has come, and a wait
// in a write ends within a tick of it (also one begun just after it); what
// a call wrote counts. A descriptor left non-blocking (EAGAIN) is waited
// for as a blocking one would be. How much of text was written: less,
// with errno (EINTR for an interrupt), when fd takes no more or an
// interrupt stopped it.
std::size_t WriteToOutput(int fd, std::string_view text);

// The same for a console line on standard output or error, which also goes
// out after an interrupt, to tell of it: within about a second from the
// interrupt, so that a stalled console or pipe never holds the run's end.
// False when it was not written whole.
bool WriteToConsole(int fd, std::string_view text);

// openat(folder, path, flags, mode), which for a pipe's output waits for
// its reader. Nothing is opened or created once an interrupt has come, and
// a wait ends within a tick of it; any other signal's break is ridden out.
int OpenUnlessInterrupted(int folder, const char* path, int flags, mode_t mode = 0);

// The monotonic clock, in nanoseconds; also for a signal handler.
std::int64_t MonotonicNanoseconds();

// Ends the process by the signal that interrupted it.
[[noreturn]] void EndByInterrupt();

// Ends the process by signal, at its default action (SIGPIPE, say).
[[noreturn]] void EndBySignal(int signal);
