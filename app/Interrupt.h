// SIGINT, SIGTERM and SIGHUP stop a run at the next chunk instead of killing
// it mid-line: the run says so, and then ends by the same signal so that a
// shell loop or make around it stops too.
#pragma once

// Catches the three signals, except those the caller told us to ignore.
void CatchInterrupts();

// The signal that interrupted the run, or 0.
int Interrupted();

// Ends the process by the signal that interrupted it.
[[noreturn]] void EndByInterrupt();

// Ends the process by signal, at its default action (SIGPIPE, say).
[[noreturn]] void EndBySignal(int signal);
