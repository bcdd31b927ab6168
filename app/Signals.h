// Signals that would end the process end a run as an interrupt instead:
// at the next chunk rather than mid-line, with the verdict and a reason,
// the room reserved past the output's end given back, and then by the same
// signal, so that a shell loop or make around it stops too. A second one
// ends it at once, giving the room back first.
//
// Caught, each as an interrupt: every signal whose default action ends a
// process and that a process may catch (HUP, INT, QUIT, TERM, ALRM, USR1,
// USR2, XCPU, VTALRM, PROF, IO, PWR, TRAP, STKFLT and the real-time ones),
// and the faults of the program (SEGV, BUS, ILL, FPE, ABRT, SYS) where
// another process sends them; a fault of its own ends the program at once,
// by its default action, once the room is given back. Not caught: those
// ignored when the program started (nohup, a job started with "&" by a
// script) and those its parent left blocked, which are never seen; SIGPIPE
// and SIGXFSZ, ignored so that the write fails instead.
//
// Once one has come, no wait lasts past the second after it: the lines
// that tell of it wait only that long (Descriptors.cpp), and one timer,
// armed once at the interrupt, breaks the wait that is under way when the
// second is over. Its SIGALRM is told from one that another process sends
// by the kernel's code for it.
#pragma once

// Takes charge of the signals: catches those above, with SIGALRM unblocked
// for the timer; every interval timer inherited across exec is disarmed,
// as its ticks would end the run or break its waits.
void CatchSignals();

// The signal that interrupted the run, or 0.
int Interrupted();

// Milliseconds left of the second after the interrupt (none before one):
// how long the lines that tell of it may wait.
int GraceLeft();

// fd, the output, holds room reserved past its end: should the run end at
// once, the room is given back first. -1: none.
void GiveBackAtSignal(int fd);

// Ends the process by the signal that interrupted it.
[[noreturn]] void EndByInterrupt();

// Ends the process by signal, at its default action (SIGPIPE, say).
[[noreturn]] void EndBySignal(int signal);
