// Runs the built program in a temporary directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <vector>

struct Started;

struct RunOptions {
    std::map<std::string, std::string> env;        // over TZ=UTC, LC_ALL=C.UTF-8, PATH
    rlim_t fileSizeLimit = RLIM_INFINITY;          // SIGXFSZ at its default action
    rlimit cpuLimit{RLIM_INFINITY, RLIM_INFINITY}; // processor seconds: SIGXCPU, then SIGKILL
    rlim_t descriptorLimit = 0;                    // RLIMIT_NOFILE, when not 0, over 0 to 2 alone
    // Standard output: a pipe read by the harness, /dev/full, closed, a
    // pseudo-terminal, a pipe whose reader has gone, or a plain file with
    // no name (read back into RunResult::out).
    enum class Stdout { Pipe, Full, Closed, Terminal, Broken, File } output = Stdout::Pipe;
    // Standard output a pipe that the parent left non-blocking (Node.js
    // does), with room for only so many bytes when the run starts, and a
    // reader that begins after a tenth of a second and then takes 256 bytes
    // a millisecond; not when negative.
    long slowRoom = -1;
    bool stdinClosed = false;
    bool stderrClosed = false;
    bool stderrTerminal = false;  // standard error on a pseudo-terminal
    bool terminalStopped = false; // those terminals stopped, as by Ctrl-S
    unsigned short columns = 0;   // the width of those terminals, when not 0
    std::vector<int> ignored;     // signals ignored from the start, as nohup does
    std::vector<int> blocked;     // signals blocked from the start, as a parent may leave them
    // An interval timer left running across exec, when not 0: every so many
    // microseconds. The real one from a fifth of a second on, once the
    // program has taken SIGALRM (ignored until then: at its default action
    // it would end it); ITIMER_VIRTUAL and ITIMER_PROF, which count
    // processor time, from 10 ms of it on (or the interval, if longer),
    // their signals at their default action: a tick ends a run that has not
    // disarmed them.
    long timerMicroseconds = 0;
    int timer = ITIMER_REAL;
    // Rules for the fault shim, which every run has (see FaultShim.c):
    // "write@out:2:EIO".
    std::string faults;
    // The program's clock, "SECONDS STEP" (see ClockAt); the real one if empty.
    std::string clock;
    mode_t umask = 022;
    // Another user (and group of the same number) to run as; the test lets
    // that user reach its folder.
    uid_t user = 0;
    bool newSession = false; // a session of its own, with no controlling terminal
    // The first process of a PID namespace of its own, as a container's
    // entry program is (not under an emulator).
    bool pidNamespace = false;
    // Called while the program is held writing its first announcement line
    // (standard output is full), after the backup step and before the output
    // is opened; the program goes on when it returns.
    std::function<void(const Started&)> whileHeld;
};

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
    bool stdoutClosed = false; // the harness saw standard output closed at exec
};

// A program started and not yet waited for.
struct Started {
    pid_t pid = -1;
    int out = -1; // read ends of its standard output and error
    int err = -1;
    int outFile = -1;     // standard output when it is a plain file
    std::size_t skip = 0; // bytes of out that the harness put there itself
    bool slow = false;    // out is read slowly
    int closedCheck = -1; // reads "closed" when standard output was closed at exec
    std::string command;
    // What the run had done when last looked at (processor time and bytes
    // read and written, as the kernel counts them), and when that last
    // changed, in monotonic ms: a run that does nothing for the run's limit
    // waits for what will not come.
    mutable unsigned long long work = 0;
    mutable long long movedAt = 0;
};

// The verdict lines, as the program writes them.
inline const std::string Fine = "everything fine\n";
inline const std::string Aborted = "an error has occured - action aborted\n";

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);
std::string Banner();
// The three lines that name a run's files and action.
std::string Announcement(const std::string& in, const std::string& out,
                         const char* action = "encode");
// A row's title as the name of a test of its own: its words capitalised and
// joined ("two runs, at once" gives "TwoRunsAtOnce").
std::string TestName(std::string_view title);
// Whether the program runs under an emulator (a cross build).
bool Emulated();
// Whether a shell command is on the PATH.
bool HaveTool(const char* name);
// Whether pseudo-terminals can be had here (a bare chroot may have no
// devpts); tests of what a terminal sees skip without one.
bool HavePseudoTerminal();
// RunOptions::clock for a local time in UTC ("2025-01-15 14:23:45.678")
// that moves on by step seconds at every reading.
std::string ClockAt(const std::string& utc, double step = 0);
// The folder of the locales that the tests make, in the byte order of the
// program that reads them.
std::string TestLocales();
// Makes the locale name there from input (a locale of the system, de_DE, or
// a source file), kept for later runs and builds: localedef takes seconds.
// False when localedef cannot make it.
bool MakeLocale(const std::string& name, const std::string& input);
// Whether the file at path holds no room past its end but the last block's
// and slack bytes: st_blocks count no more than its size, in whole blocks.
bool NoRoomPastItsEnd(const std::string& path, off_t slack = 0);
// A private character device node (1, 3 is a null device), or false where
// nodes cannot be made here.
bool MakeNode(const std::string& path, unsigned major, unsigned minor);
// A UNIX socket bound to path and closed: the name stays, and nothing can
// open it; false when it cannot be made.
bool MakeSocket(const std::string& path);
// How long a run may go without doing anything (no processor time, no
// byte read or written) before it counts as hung and is killed: a slow
// machine makes a run slower, never idle. The build's time limits scaled
// by ZANDREL_TEST_TIMEOUT_MULTIPLIER, as ctest's are.
int RunLimitSeconds();
// Whether the started program has ended (it is not yet waited for).
bool Ended(pid_t pid);
// Whether the started program has done nothing for the run's limit.
bool Hung(const Started& started);
// Polls done until it holds, the program ends or it hangs.
bool WaitFor(const Started& started, const std::function<bool()>& done);

// A fresh directory per test, removed afterwards; the program runs in it.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
    // Run in two steps, for runs at once and for signals.
    Started Start(const std::vector<std::string>& args, const RunOptions& options = {}) const;
    // Collects the output; a run past its limit is killed and fails the test.
    static RunResult Wait(const Started& started);
    std::string Path(const std::string& name) const
    {
        return dir + "/" + name;
    }
    std::string Read(const std::string& name) const
    {
        return ReadFile(Path(name));
    }
    void Write(const std::string& name, std::string_view content) const
    {
        WriteFile(Path(name), content);
    }
    // A sparse file of size bytes, all zero.
    void WriteSparse(const std::string& name, off_t size) const;
    // Runs a shell command in the directory; false when it fails.
    bool Shell(const std::string& command) const;
    // Removes everything in the directory.
    void Clear() const;
    // The names in the directory, or in a folder of it, sorted.
    std::vector<std::string> Files(const std::string& folder = ".") const;

    std::string dir;
};
