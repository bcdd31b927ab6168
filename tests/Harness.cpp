/*
 * Runs the program under test as a child process in a scratch directory and collects its output
 * and exit status. SetUp creates that directory and stores its path in dir, which Run, Clear and
 * Files then rely on until TearDown deletes it. Run prepares arguments and environment before the
 * fork, the child rewires its descriptors and executes the program, and the parent drains both
 * streams before it waits for the exit.
 */
#include "Harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// A missing file and an empty one both give an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string Banner()
{
    return "zandrel - Base64-De(/En)-Coder\n\n";
}

std::string Announcement(const std::string& in, const std::string& out, const char* action)
{
    return "InFile : " + in + "\nOutFile: " + out + "\nAction :" + action + "\n";
}

void ProgramTest::SetUp()
{
    std::string pattern = (fs::temp_directory_path() / "zandrel-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so dir takes the finished name only after
    // success.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
}

void ProgramTest::TearDown()
{
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

void ProgramTest::Clear() const
{
    for (const auto& entry : fs::directory_iterator(dir))
        fs::remove_all(entry.path());
}

std::vector<std::string> ProgramTest::Files() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against fixed lists.
    std::sort(names.begin(), names.end());
    return names;
}

RunResult ProgramTest::Run(const std::vector<std::string>& args, const RunOptions& options) const
{
    // The child sees only this map, not the harness's own environment; an option with the same
    // name replaces the default.
    std::map<std::string, std::string> env = {
        {"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}};
    for (const auto& [name, value] : options.env)
        env[name] = value;
    std::vector<std::string> envStrings;
    envStrings.reserve(env.size());
    for (const auto& [name, value] : env)
        envStrings.push_back(name + "=" + value);

    std::vector<char*> argv{const_cast<char*>(ZANDREL_BINARY)};
    // Two extra slots hold the program name and the closing null: two arguments need four.
    argv.reserve(args.size() + 2);
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(envStrings.size() + 1);
    for (auto& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    // Close-on-exec drops the original pipe ends in the program, while the dup2 copies on
    // descriptors 1 and 2 stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return {};
    int terminal = -1;
    if (options.stderrTerminal) {
        // The terminal's side for reading replaces the pipe's.
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return {};
        // Opened before the fork, so the terminal never lacks a user.
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        close(errPipe[0]);
        errPipe[0] = master;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (options.stderrTerminal)
            dup2(terminal, STDERR_FILENO);
        else
            dup2(errPipe[1], STDERR_FILENO);
        switch (options.output) {
        case RunOptions::Stdout::Pipe:
            dup2(outPipe[1], STDOUT_FILENO);
            break;
        case RunOptions::Stdout::Full: {
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, STDOUT_FILENO);
            break;
        }
        case RunOptions::Stdout::Closed:
            close(STDOUT_FILENO);
            break;
        }
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        if (options.fileSizeLimit != RLIM_INFINITY) {
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            // An ignored signal stays ignored across execve, so a write beyond the limit fails
            // with EFBIG instead of killing the program.
            signal(SIGXFSZ, SIG_IGN);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent holds a write end, its reads never reach end of file and the loop below
    // cannot finish.
    close(outPipe[1]);
    close(errPipe[1]);
    if (terminal >= 0)
        close(terminal);
    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    // Both streams are drained together, since a program blocked on one full pipe would never
    // close the other.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished stream is not read again.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by SIGTERM, signal 15, gives 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
