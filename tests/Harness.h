// Runs the built program in a temporary directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

struct RunOptions {
    std::map<std::string, std::string> env; // over TZ=UTC, LC_ALL=C.UTF-8, PATH
    rlim_t fileSizeLimit = RLIM_INFINITY;   // SIGXFSZ at its default action
    // Standard output: a pipe read by the harness, /dev/full, closed, a
    // pseudo-terminal, or a pipe whose reader has gone.
    enum class Stdout { Pipe, Full, Closed, Terminal, Broken } output = Stdout::Pipe;
    bool stderrTerminal = false; // standard error on a pseudo-terminal
    // Called while the program is held writing its first announcement line
    // (standard output is full), after the backup step and before the output
    // is opened; the program goes on when it returns.
    std::function<void()> whileHeld;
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
    std::size_t skip = 0; // bytes of out that the harness put there itself
    int closedCheck = -1; // reads "closed" when standard output was closed at exec
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);
std::string Banner();
// The three lines that name a run's files and action.
std::string Announcement(const std::string& in, const std::string& out,
                         const char* action = "encode");
// Whether the program runs under an emulator (a cross build).
bool Emulated();
// Whether a shell command is on the PATH.
bool HaveTool(const char* name);

// A fresh directory per test, removed afterwards; the program runs in it.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
    // Run in two steps, for runs at once and for signals.
    Started Start(const std::vector<std::string>& args, const RunOptions& options = {}) const;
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
    // The names in the directory, sorted.
    std::vector<std::string> Files() const;

    std::string dir;
};
