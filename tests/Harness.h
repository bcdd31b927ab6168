// Runs the built program in a temporary directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

struct RunOptions {
    std::map<std::string, std::string> env; // over TZ=UTC, LC_ALL=C.UTF-8, PATH
    rlim_t fileSizeLimit = RLIM_INFINITY;   // SIGXFSZ ignored: writes come back short
    enum class Stdout { Pipe, Full, Closed } output = Stdout::Pipe;
    bool stderrTerminal = false; // standard error on a pseudo-terminal
};

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);
std::string Banner();
// The three lines that name a run's files and action.
std::string Announcement(const std::string& in, const std::string& out,
                         const char* action = "encode");

// A fresh directory per test, removed afterwards; the program runs in it.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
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
    // Removes everything in the directory.
    void Clear() const;
    // The names in the directory, sorted.
    std::vector<std::string> Files() const;

    std::string dir;
};
