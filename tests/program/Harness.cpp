#include "Harness.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The cross build's emulator and its options, joined by commas ("" natively).
#ifndef ZANDREL_EMULATOR
#define ZANDREL_EMULATOR ""
#endif

std::vector<std::string> EmulatorCommand()
{
    std::vector<std::string> words;
    std::stringstream list(ZANDREL_EMULATOR);
    for (std::string word; std::getline(list, word, ',');)
        if (!word.empty())
            words.push_back(word);
    return words;
}

long long MonotonicMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A pseudo-terminal in raw mode: the bytes the program writes arrive as
// they are. Returns the terminal's side for reading; user gets the other.
int OpenTerminal(int& user, unsigned short columns, bool stopped)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    // Opened before the fork, so the terminal never lacks a user.
    user = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (user < 0 || tcgetattr(user, &mode) != 0)
        return -1;
    cfmakeraw(&mode);
    tcsetattr(user, TCSANOW, &mode);
    if (columns != 0) {
        const winsize size{24, columns, 0, 0};
        ioctl(user, TIOCSWINSZ, &size);
    }
    if (stopped)
        tcflow(user, TCOOFF);
    return master;
}

// What is kept of one stream of a run. A program that writes the same
// line for ever would otherwise fill the memory, and a failure message
// that showed all of it would take longer than the run's limit.
constexpr std::size_t KeptOutput = std::size_t{1} << 18;

// Appends got bytes to sink, up to KeptOutput; what is not kept is told at
// the end, so that no comparison can pass.
void Keep(std::string& sink, const char* bytes, std::size_t got, std::size_t& dropped)
{
    const std::size_t room = KeptOutput - std::min(sink.size(), KeptOutput);
    sink.append(bytes, std::min(got, room));
    dropped += got - std::min(got, room);
}

void TellDropped(std::string& sink, std::size_t dropped)
{
    if (dropped > 0)
        sink += "\n[" + std::to_string(dropped) + " more bytes, not kept]";
}

// Reads fd to its end (or the terminal's hang-up).
std::string Drain(int fd)
{
    std::string all;
    std::size_t dropped = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        Keep(all, buffer, static_cast<std::size_t>(got), dropped);
    }
    TellDropped(all, dropped);
    return all;
}

// Another user may not reach the build folder (a clone in /root): runs as
// one start copies of the program, the shim and the emulator's library
// folder, kept in the test's folder, which the test lets that user reach.
void CopyForAnotherUser(const std::string& dir, std::string& program, std::string& shim,
                        std::vector<std::string>& emulator)
{
    const std::string copies = dir + "/.as-user";
    std::error_code ignored;
    fs::create_directory(copies, ignored);
    const auto copy = [&](std::string& path, const char* name) {
        const std::string to = copies + "/" + name;
        fs::copy(path, to,
                 fs::copy_options::overwrite_existing | fs::copy_options::recursive |
                     fs::copy_options::copy_symlinks,
                 ignored);
        path = to;
    };
    copy(program, "zandrel");
    copy(shim, "shim.so");
    for (std::size_t i = 0; i + 1 < emulator.size(); ++i)
        if (emulator[i] == "-L")
            copy(emulator[i + 1], "emulator-prefix");
    for (const auto& entry : fs::recursive_directory_iterator(copies, ignored))
        if (!entry.is_symlink())
            chmod(entry.path().c_str(), 0755);
    chmod(copies.c_str(), 0755);
}

} // namespace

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

std::string TestName(std::string_view title)
{
    std::string name;
    bool start = true;
    for (const char c : title) {
        const bool word = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (word)
            name += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        start = !word;
    }
    return name;
}

bool Emulated()
{
    return !EmulatorCommand().empty();
}

bool HaveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Set once a run of the current test has hung: the test's later runs are
// not started, so that it fails at once rather than hang again.
static bool RunHung = false;

// The folders of tests that were killed (by ctest's limit, say) before they
// could remove them: each folder's name carries its test process's number.
void RemoveFoldersOfEndedTests()
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ignored)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        if (std::sscanf(name.c_str(), "zandrel-test.%d.", &pid) == 1 && pid > 0 &&
            kill(pid, 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), ignored);
    }
}

void ProgramTest::SetUp()
{
    RunHung = false;
    static const bool cleaned = (RemoveFoldersOfEndedTests(), true);
    (void)cleaned;
    std::string pattern =
        (fs::temp_directory_path() / ("zandrel-test." + std::to_string(getpid()) + ".XXXXXX"))
            .string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
}

void ProgramTest::TearDown()
{
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

void ProgramTest::WriteSparse(const std::string& name, off_t size) const
{
    const int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

bool ProgramTest::Shell(const std::string& command) const
{
    return std::system(("cd '" + dir + "' && " + command).c_str()) == 0;
}

void ProgramTest::Clear() const
{
    for (const auto& entry : fs::directory_iterator(dir))
        fs::remove_all(entry.path());
}

std::vector<std::string> ProgramTest::Files(const std::string& folder) const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path(folder)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ClockAt(const std::string& utc, double step)
{
    std::tm moment{};
    const char* rest = strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S", &moment);
    EXPECT_NE(rest, nullptr) << utc;
    char text[64];
    std::snprintf(text, sizeof text, " %.9f", step);
    return std::to_string(timegm(&moment)) + (rest != nullptr ? rest : "") + text;
}

bool HavePseudoTerminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    const bool usable =
        grantpt(master) == 0 && unlockpt(master) == 0 && access(ptsname(master), R_OK | W_OK) == 0;
    close(master);
    return usable;
}

std::string TestLocales()
{
    const bool big = std::endian::native == std::endian::big;
    std::string locales = std::string(ZANDREL_TEST_LOCALES) + (big ? "/big" : "/little");
    fs::create_directories(locales);
    return locales;
}

bool MakeLocale(const std::string& name, const std::string& input)
{
    const std::string made = TestLocales() + "/" + name;
    if (fs::exists(made))
        return true;
    const char* order =
        std::endian::native == std::endian::big ? "--big-endian" : "--little-endian";
    // Warnings of localedef (categories left out) are no failure.
    return std::system(("localedef -c " + std::string(order) + " -i '" + input + "' -f UTF-8 '" +
                        made + ".new' >/dev/null 2>&1; test -e '" + made +
                        ".new/LC_NUMERIC' && mv '" + made + ".new' '" + made + "'")
                           .c_str()) == 0;
}

bool NoRoomPastItsEnd(const std::string& path, off_t slack)
{
    struct stat status {};
    const off_t block = 512;
    return stat(path.c_str(), &status) == 0 &&
           status.st_blocks * block <=
               (status.st_size + status.st_blksize - 1) / status.st_blksize * status.st_blksize +
                   slack;
}

bool MakeNode(const std::string& path, unsigned major, unsigned minor)
{
    return mknod(path.c_str(), S_IFCHR, makedev(major, minor)) == 0 &&
           chmod(path.c_str(), 0666) == 0;
}

bool MakeSocket(const std::string& path)
{
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return bound;
}

int RunLimitSeconds()
{
    return 10 * ZANDREL_TIMEOUT_MULTIPLIER;
}

bool Ended(pid_t pid)
{
    // Ended, or a zombie: it runs no more. Not reaped: Wait does that.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid;
}

namespace {

// The processor time and the bytes read and written of process pid so far,
// as one count that grows while it works; 0 when the kernel does not say.
unsigned long long WorkDone(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    unsigned long long work = 0;
    // utime and stime, the 14th and 15th fields; the name in parentheses
    // (the 2nd) may hold spaces.
    const std::string stat = ReadFile(proc + "/stat");
    const std::size_t name = stat.rfind(')');
    if (name != std::string::npos) {
        std::istringstream fields(stat.substr(name + 1));
        std::string field;
        for (int number = 3; number <= 15 && fields >> field; ++number)
            if (number >= 14)
                work += std::strtoull(field.c_str(), nullptr, 10);
    }
    std::istringstream io(ReadFile(proc + "/io"));
    for (std::string key, value; io >> key >> value;)
        if (key == "rchar:" || key == "wchar:")
            work += std::strtoull(value.c_str(), nullptr, 10);
    return work;
}

} // namespace

bool Hung(const Started& started)
{
    const long long now = MonotonicMilliseconds();
    const unsigned long long work = WorkDone(started.pid);
    if (work != started.work) {
        started.work = work;
        started.movedAt = now;
    }
    return now - started.movedAt > 1000LL * RunLimitSeconds();
}

bool WaitFor(const Started& started, const std::function<bool()>& done)
{
    while (!done()) {
        if (Ended(started.pid) || Hung(started))
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

namespace {

// What a run executes, and in which environment.
struct Command {
    std::vector<std::string> words;
    std::vector<std::string> environment;
};

Command CommandFor(const std::string& dir, const std::vector<std::string>& args,
                   const RunOptions& options)
{
    std::map<std::string, std::string> env = {
        {"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}};
    // The system's locale files are the build machine's, in its byte order:
    // a big-endian target under an emulator needs its own C.UTF-8.
    static const bool ownLocale =
        std::endian::native == std::endian::big && Emulated() && MakeLocale("C.UTF-8", "C");
    if (ownLocale)
        env["LOCPATH"] = TestLocales();
    for (const auto& [name, value] : options.env)
        env[name] = value;
    Command command{EmulatorCommand(), {}};
    std::string program = ZANDREL_BINARY;
    std::string shim = ZANDREL_FAULT_SHIM;
    if (options.user != 0)
        CopyForAnotherUser(dir, program, shim, command.words);
    // The fault shim in every run: without rules it only tells of files
    // left open at the end.
    env["ZANDREL_FAULTS"] = options.faults;
    if (!options.clock.empty())
        env["ZANDREL_CLOCK"] = options.clock;
    // A sanitized build wants its runtime first; the shim does no harm.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    // The shim is built for the target: the emulator hands it on. unshare
    // would take it for itself, and end it there.
    if (options.pidNamespace) {
        command.words = {"/usr/bin/unshare", "--pid",        "--fork",
                         "--mount-proc",     "/usr/bin/env", "LD_PRELOAD=" + shim};
    } else if (command.words.empty()) {
        env["LD_PRELOAD"] = shim;
    } else {
        command.words.emplace_back("-E");
        command.words.emplace_back("LD_PRELOAD=" + shim);
    }
    for (const auto& [name, value] : env)
        command.environment.push_back(name + "=" + value);
    command.words.emplace_back(program);
    command.words.insert(command.words.end(), args.begin(), args.end());
    return command;
}

// The harness's ends of a run's standard streams, and the program's.
struct Streams {
    int out[2] = {-1, -1}; // read end, write end (or the terminal's two sides)
    int err[2] = {-1, -1};
    int check[2] = {-1, -1}; // tells whether standard output was closed at exec
    int outFile = -1;
    std::size_t skip = 0; // bytes of out that the harness put there itself
};

bool OpenStreams(const std::string& dir, const RunOptions& options, Streams& streams)
{
    if (pipe2(streams.out, O_CLOEXEC) != 0 || pipe2(streams.err, O_CLOEXEC) != 0 ||
        pipe2(streams.check, O_CLOEXEC) != 0)
        return false;
    if (options.output == RunOptions::Stdout::Terminal) {
        close(streams.out[0]);
        close(streams.out[1]);
        streams.out[0] = OpenTerminal(streams.out[1], options.columns, options.terminalStopped);
    }
    if (options.stderrTerminal) {
        close(streams.err[0]);
        close(streams.err[1]);
        streams.err[0] = OpenTerminal(streams.err[1], options.columns, options.terminalStopped);
    }
    if (options.output == RunOptions::Stdout::File) {
        streams.outFile = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (streams.outFile < 0)
            return false;
    }
    // One page of pipe, all of it taken but room bytes: the banner's 32
    // while the run is held, so that the first announcement line waits for
    // the reader.
    const long room = options.whileHeld ? static_cast<long>(Banner().size()) : options.slowRoom;
    if (room >= 0) {
        fcntl(streams.out[1], F_SETPIPE_SZ, 4096);
        streams.skip = static_cast<std::size_t>(fcntl(streams.out[1], F_GETPIPE_SZ) - room);
        const std::string filler(streams.skip, '#');
        if (write(streams.out[1], filler.data(), filler.size()) !=
            static_cast<ssize_t>(filler.size()))
            return false;
    }
    // Shared with the program, as a parent's standard output is.
    if (options.slowRoom >= 0 && fcntl(streams.out[1], F_SETFL, O_NONBLOCK) != 0)
        return false;
    return true;
}

// In the child: the streams, limits, signals and user the options ask for,
// then the program.
[[noreturn]] void BecomeProgram(const std::string& dir, const RunOptions& options,
                                const Streams& streams, Command& command)
{
    if (chdir(dir.c_str()) != 0)
        _exit(126);
    if (options.newSession)
        setsid();
    // Every other descriptor is in place before standard output is closed,
    // so that none of them takes its number.
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null, STDIN_FILENO);
    dup2(streams.err[1], STDERR_FILENO);
    switch (options.output) {
    case RunOptions::Stdout::Pipe:
    case RunOptions::Stdout::Terminal:
        dup2(streams.out[1], STDOUT_FILENO);
        break;
    case RunOptions::Stdout::File:
        dup2(streams.outFile, STDOUT_FILENO);
        break;
    case RunOptions::Stdout::Full:
        dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
        break;
    case RunOptions::Stdout::Broken: {
        int broken[2];
        if (pipe(broken) != 0)
            _exit(126);
        close(broken[0]);
        dup2(broken[1], STDOUT_FILENO);
        close(broken[1]);
        break;
    }
    case RunOptions::Stdout::Closed:
        close(STDOUT_FILENO);
        if (fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF)
            if (write(streams.check[1], "closed", 6) != 6)
                _exit(126);
        break;
    }
    if (options.stdinClosed)
        close(STDIN_FILENO);
    if (options.stderrClosed)
        close(STDERR_FILENO);
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    for (const int ignored : options.ignored)
        signal(ignored, SIG_IGN);
    sigset_t blocked{};
    sigemptyset(&blocked);
    for (const int signal : options.blocked)
        sigaddset(&blocked, signal);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (options.timerMicroseconds != 0) {
        // SIGALRM is ignored until the program takes it: at its default
        // action, a tick would end the program before its main. Kernels stop
        // a timer whose tick is ignored: the first comes once the program has
        // begun. The processor's 10 ms leave room for the exec and the
        // loader.
        const bool real = options.timer == ITIMER_REAL;
        if (real)
            signal(SIGALRM, SIG_IGN);
        const timeval every{options.timerMicroseconds / 1'000'000,
                            options.timerMicroseconds % 1'000'000};
        timeval first{0, 200'000};
        if (!real)
            first = options.timerMicroseconds > 10'000 ? every : timeval{0, 10'000};
        const itimerval timer{every, first};
        setitimer(options.timer, &timer, nullptr);
    }
    umask(options.umask);
    // A signal that dumps core by default ends a run as such: no core.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    setrlimit(RLIMIT_CPU, &options.cpuLimit);
    if (options.fileSizeLimit != RLIM_INFINITY) {
        const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.descriptorLimit != 0) {
        // The limit is the program's own: what the test runner left open
        // (ctest's pipes) does not go with it.
        close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
        const rlimit limit{options.descriptorLimit, options.descriptorLimit};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.user != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(options.user) != 0 || setuid(options.user) != 0))
        _exit(126);
    std::vector<char*> argv;
    for (auto& word : command.words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : command.environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

} // namespace

Started ProgramTest::Start(const std::vector<std::string>& args, const RunOptions& options) const
{
    Started started;
    for (const auto& word : args)
        started.command += " [" + word + "]";
    if (RunHung)
        return started;
    Command command = CommandFor(dir, args, options);
    Streams streams;
    if (!OpenStreams(dir, options, streams))
        return started;
    const pid_t pid = fork();
    if (pid == 0)
        BecomeProgram(dir, options, streams, command);
    for (const int end : {streams.out[1], streams.err[1], streams.check[1]})
        close(end);
    started.pid = pid;
    started.out = streams.out[0];
    started.err = streams.err[0];
    started.closedCheck = streams.check[0];
    started.outFile = streams.outFile;
    started.skip = streams.skip;
    started.slow = options.slowRoom >= 0;
    started.movedAt = MonotonicMilliseconds();
    if (options.whileHeld)
        options.whileHeld(started);
    return started;
}

RunResult ProgramTest::Wait(const Started& started)
{
    RunResult result;
    if (started.pid < 0) {
        ADD_FAILURE() << (RunHung ? "not run, as an earlier run hung:"
                                  : "the program could not be started:")
                      << started.command;
        return result;
    }
    pollfd fds[2] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    std::size_t dropped[2] = {0, 0};
    int open = 2;
    bool hung = false;
    if (started.slow)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (open > 0) {
        if (Hung(started)) {
            hung = true;
            break;
        }
        const int ready = poll(fds, 2, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0)
            started.movedAt = MonotonicMilliseconds(); // what it wrote is work too
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const bool slowly = started.slow && i == 0;
            const ssize_t got = read(fds[i].fd, buffer, slowly ? 256 : sizeof buffer);
            if (got > 0) {
                Keep(*sinks[i], buffer, static_cast<std::size_t>(got), dropped[i]);
                if (slowly)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    for (int i = 0; i < 2; ++i)
        TellDropped(*sinks[i], dropped[i]);
    // The pipes may be shut while the program still runs (it closed them,
    // or handed them on): its end counts too.
    while (!hung && !Ended(started.pid)) {
        hung = Hung(started);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (hung) {
        RunHung = true;
        kill(started.pid, SIGKILL);
        ADD_FAILURE() << "the program hung: killed after " << RunLimitSeconds()
                      << " s without doing anything:" << started.command;
    }
    result.out.erase(0, std::min(started.skip, result.out.size()));
    // An emulator tells of a signal that dumps core, as the kernel would not.
    if (Emulated()) {
        std::string err;
        std::istringstream lines(result.err);
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("qemu: uncaught target signal "))
                err += line + "\n";
        if (!result.err.ends_with('\n') && !err.empty())
            err.pop_back();
        result.err = err;
    }
    int status = 0;
    waitpid(started.pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (started.outFile >= 0) {
        lseek(started.outFile, 0, SEEK_SET);
        result.out = Drain(started.outFile);
        close(started.outFile);
    }
    if (started.closedCheck >= 0) {
        result.stdoutClosed = Drain(started.closedCheck) == "closed";
        close(started.closedCheck);
    }
    return result;
}

RunResult ProgramTest::Run(const std::vector<std::string>& args, const RunOptions& options) const
{
    return Wait(Start(args, options));
}
