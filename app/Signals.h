// Signals that would end the process end a run as an interrupt instead:
// at the next chunk rather than mid-line, with the verdict and a reason,
// the room reserved past the output's end given back, and then by the same
// signal, so that a shell loop or make around it stops too. A second one
// ends it at once, giving the room back first.
//
// Caught: every signal whose default action ends a process and that a
// process may catch (HUP, INT, QUIT, TERM, USR1, USR2, XCPU, VTALRM, PROF,
// IO, PWR, TRAP, STKFLT and the real-time ones), but those ignored when
// the program started (nohup, a job started with "&" by a script) and
// those its parent left blocked, which are never seen. Not caught: SIGPIPE
// and SIGXFSZ, ignored so that the write fails instead; SIGALRM, the run's
// own; the faults of the program itself (SEGV, BUS, FPE, ILL, ABRT, SYS).
//
// Once one has come, no wait lasts: the one timer, armed at the interrupt,
// breaks any wait a second later (one begun just after the interrupt too)
// and at once from then on; what may still be written then is decided in
// Descriptors.cpp.
#pragma once

// Takes charge of the signals: catches those above, and owns SIGALRM
// (unblocked and caught); every interval timer inherited across exec is
// disarmed, as its ticks would end the run or break its waits.
void CatchSignals();

// The signal that interrupted the run, or 0.
int Interrupted();

// Whether the second after the interrupt has passed: the lines that tell
// of it are given up then.
bool GraceOver();

// fd, the output, holds room reserved past its end: should a second
// signal end the run at once, the room is given back first. -1: none.
void GiveBackAtSignal(int fd);

// Ends the process by the signal that interrupted it.
[[noreturn]] void EndByInterrupt();

// Ends the process by signal, at its default action (SIGPIPE, say).
[[noreturn]] void EndBySignal(int signal);
