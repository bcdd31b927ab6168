// Interrupts end a run at a chunk boundary with the error verdict and a
// reason, and then by the same signal.
#include "Harness.h"
#include "RandomBytes.h"
#include "ReferenceBase64.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uintmax_t SizeOf(const std::string& path)
{
    std::error_code missing;
    const auto size = std::filesystem::file_size(path, missing);
    return missing ? 0 : size;
}

TEST_F(ProgramTest, InterruptsEndTheRunWithTheVerdictAndThenByTheSignal)
{
    struct Row {
        int sent;
        std::vector<int> ignored; // at the start, as nohup and "&" leave them
        int ends;                 // the signal that ends the run
    };
    // Every signal that would end the process, and that it may catch: an
    // alarm that another process sends, and a fault of the program's that
    // another sends, too.
    const Row rows[] = {
        {SIGINT, {}, SIGINT},
        {SIGTERM, {}, SIGTERM},
        {SIGHUP, {}, SIGHUP},
        {SIGQUIT, {}, SIGQUIT},
        {SIGUSR1, {}, SIGUSR1},
        {SIGUSR2, {}, SIGUSR2},
        {SIGXCPU, {}, SIGXCPU},
        {SIGVTALRM, {}, SIGVTALRM},
        {SIGPROF, {}, SIGPROF},
        {SIGIO, {}, SIGIO},
        {SIGPWR, {}, SIGPWR},
        {SIGTRAP, {}, SIGTRAP},
        {SIGALRM, {}, SIGALRM},
        {SIGRTMIN, {}, SIGRTMIN},
        {SIGRTMAX, {}, SIGRTMAX},
        {SIGSEGV, {}, SIGSEGV},
        {SIGBUS, {}, SIGBUS},
        {SIGILL, {}, SIGILL},
        {SIGFPE, {}, SIGFPE},
        {SIGABRT, {}, SIGABRT},
        {SIGSYS, {}, SIGSYS},
        {SIGHUP, {SIGHUP}, SIGTERM},
        {SIGINT, {SIGINT, SIGHUP}, SIGTERM},
        {SIGUSR1, {SIGUSR1}, SIGQUIT},
        {SIGALRM, {SIGALRM}, SIGTERM},
    };
    for (const Row& row : rows) {
        // qemu-user keeps real-time signals of its own, and takes the
        // faults' for its own: they do not reach the program as sent.
        const bool fault = row.sent == SIGSEGV || row.sent == SIGBUS || row.sent == SIGILL ||
                           row.sent == SIGFPE || row.sent == SIGABRT || row.sent == SIGSYS;
        if (Emulated() && (row.sent >= SIGRTMIN || fault))
            continue;
        Clear();
        WriteSparse("big", off_t{64} << 30);
        // A run that a signal failed to stop ends at the file size limit.
        const Started started =
            Start({"big", "out"}, {.fileSizeLimit = 1 << 30, .ignored = row.ignored});
        // The conversion is under way once the output has grown.
        const auto grownBy = [this](std::uintmax_t bytes) {
            return [this, bytes] { return SizeOf(Path("out")) >= bytes; };
        };
        ASSERT_TRUE(WaitFor(started, grownBy(1 << 20))) << row.sent;
        kill(started.pid, row.sent);
        if (row.ends != row.sent) {
            // Ignored: the run goes on.
            EXPECT_TRUE(WaitFor(started, grownBy(SizeOf(Path("out")) + (4 << 20)))) << row.sent;
            kill(started.pid, row.ends);
        }
        const RunResult result = Wait(started);
        EXPECT_EQ(result.status, 128 + row.ends) << row.sent;
        EXPECT_EQ(result.out, Banner() + Announcement("big", "out") + Aborted) << row.sent;
        EXPECT_EQ(result.err, "zandrel: big: conversion stopped: interrupted\n") << row.sent;
        // A true prefix of the text of zeros, in whole chunks, with no room
        // past its end.
        const std::string text = Read("out");
        EXPECT_GE(text.size(), std::size_t{1} << 20);
        EXPECT_EQ(text.size() % 1280, 0u);
        EXPECT_EQ(text.find_first_not_of('A'), std::string::npos) << row.sent;
        EXPECT_TRUE(NoRoomPastItsEnd(Path("out"))) << row.sent;
    }
}

TEST_F(ProgramTest, WhatEndsARunAtOnceLeavesAStepOfRoomAtMost)
{
    // SIGKILL, or a processor time limit whose soft and hard limits are one
    // (the kernel sends SIGKILL there), cannot be caught: the room reserved
    // a step ahead is all that is left past the end. A second signal does
    // not wait either, but gives the room back first. A soft limit below
    // the hard one sends SIGXCPU: an interrupt like any other.
    const off_t step = off_t{8} << 20;
    struct Row {
        const char* title;
        RunOptions options;
        int sent; // by the test once the run is under way, or 0
        int ends;
        off_t slack; // room that may be left past the end
        std::string out = "";
        std::uintmax_t kept = 0; // bytes of text kept, at least
    };
    const Row rows[] = {
        {"SIGKILL", {}, SIGKILL, SIGKILL, step},
        {"a processor time limit",
         {.cpuLimit = {1, 1}, .faults = "write@out:3:spin=1500"},
         0,
         SIGKILL,
         step},
        {"a soft processor time limit",
         {.cpuLimit = {1, 4}, .faults = "write@out:3:spin=1500"},
         0,
         SIGXCPU,
         0,
         Aborted},
        // What was written stays.
        {"two signals in a row",
         {.faults = "write@out:3:SIGINT+SIGTERM"},
         0,
         SIGTERM,
         0,
         "",
         std::uintmax_t{2} * 1280},
        // The program's own fault ends it at once, giving the room back.
        {"a fault of the program itself",
         {.faults = "write@out:3:SIGSEGV"},
         0,
         SIGSEGV,
         0,
         "",
         std::uintmax_t{2} * 1280},
        {"the program's own abort",
         {.faults = "write@out:3:SIGABRT"},
         0,
         SIGABRT,
         0,
         "",
         std::uintmax_t{2} * 1280},
    };
    for (const Row& row : rows) {
        Clear();
        WriteSparse("big", off_t{64} << 30);
        // A run that nothing stopped ends at the file size limit.
        RunOptions options = row.options;
        options.fileSizeLimit = 1 << 30;
        const Started started = Start({"big", "out"}, options);
        if (row.sent != 0) {
            ASSERT_TRUE(WaitFor(started, [this] { return SizeOf(Path("out")) >= 1 << 20; }));
            kill(started.pid, row.sent);
        }
        const RunResult result = Wait(started);
        EXPECT_EQ(result.status, 128 + row.ends) << row.title;
        EXPECT_EQ(result.out, Banner() + Announcement("big", "out") + row.out) << row.title;
        EXPECT_EQ(result.err,
                  row.out.empty() ? "" : "zandrel: big: conversion stopped: interrupted\n")
            << row.title;
        EXPECT_TRUE(NoRoomPastItsEnd(Path("out"), row.slack)) << row.title;
        EXPECT_GE(SizeOf(Path("out")), row.kept) << row.title;
    }
}

TEST_F(ProgramTest, AnInterruptEndsAContainersFirstProcessToo)
{
    // A signal at its default action does not end the first process of a
    // PID namespace: the run ends with the status a shell gives one it did.
    if (geteuid() != 0 || Emulated() || access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare, natively, for a PID namespace";
    if (!Shell("/usr/bin/unshare --pid --fork --mount-proc true 2> /dev/null"))
        GTEST_SKIP() << "no PID namespace can be made here (a chroot, or a container)";
    Write("in", "foo");
    const RunResult result =
        Run({"in", "out"}, {.faults = "write@out:1:SIGTERM", .pidNamespace = true});
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.out, Banner() + Announcement("in", "out") + Aborted);
    EXPECT_EQ(result.err, "zandrel: in: conversion stopped: interrupted\n");
}

TEST_F(ProgramTest, AnInterruptStopsTheNextReadOrWrite)
{
    // 3000 bytes: chunks of 960, 960, 960 and 120.
    const std::string bytes = RandomBytes(3000, 12);
    const std::string text = ReferenceEncode(bytes);
    struct Row {
        std::string faults;
        std::size_t kept; // characters of the text in the output; npos: none made
        int ends = SIGINT;
        std::string verdict = Aborted;
    };
    const Row rows[] = {
        {"read@in:2:SIGINT+EINTR", 1280},
        // While a chunk is read: it is not written.
        {"read@in:2:SIGINT", 1280},
        // Just before the call: the call is made, as one that does not
        // wait, and what it wrote counts; the run stops at the next check.
        {"write@out:2:SIGINT", 2560},
        // The rest of a short write is not tried.
        {"write@out:2:short=100+SIGINT", 1380},
        // Before the output is made: none is.
        {"lseek@in:2:SIGINT", std::string::npos},
        // A second interrupt, of any kind, ends the run at once.
        {"write@out:2:SIGINT;write@1:6:SIGTERM", 2560, SIGTERM, ""},
        {"write@out:2:SIGINT;write@1:6:SIGINT", 2560, SIGINT, ""},
        {"write@out:2:SIGTERM;write@1:6:SIGTERM", 2560, SIGTERM, ""},
        // Just after a console line was written: it counts as written.
        {"write@1:3:short=1000+SIGINT", std::string::npos},
    };
    for (const Row& row : rows) {
        Clear();
        Write("in", bytes);
        const RunResult result = Run({"in", "out"}, {.faults = row.faults});
        EXPECT_EQ(result.status, 128 + row.ends) << row.faults;
        EXPECT_EQ(result.out, Banner() + Announcement("in", "out") + row.verdict) << row.faults;
        EXPECT_EQ(result.err, "zandrel: in: conversion stopped: interrupted\n") << row.faults;
        if (row.kept == std::string::npos)
            EXPECT_EQ(Files(), std::vector<std::string>{"in"}) << row.faults;
        else
            EXPECT_EQ(Read("out"), text.substr(0, row.kept)) << row.faults;
    }
}

TEST_F(ProgramTest, AnInterruptJustBeforeAWriteWaitsEndsTheWait)
{
    // A pipe whose reader reads nothing, and full: the first write waits.
    Write("in", "foo");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const int reader = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int filler = open(Path("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(filler, 0);
    const std::string page(4096, '#');
    while (write(filler, page.data(), page.size()) > 0) {
    }
    const RunResult result = Run({"in", "fifo"}, {.faults = "write@fifo:1:SIGINT"});
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.out, Banner() + Announcement("in", "fifo") + Aborted);
    EXPECT_EQ(result.err, "zandrel: in: conversion stopped: interrupted\n");
    close(filler);
    close(reader);
}

TEST_F(ProgramTest, AStalledConsoleNeverHoldsTheEndOfAnInterruptedRun)
{
    // A console line waits: on a full pipe read only once the program has
    // ended, or on a terminal stopped as by Ctrl-S. The interrupt comes just
    // as the line starts to wait; the run gives the line up within about a
    // second, says so, and ends by that signal.
    const auto heldToTheEnd = [](const Started& started) {
        WaitFor(started, [&] { return Ended(started.pid); });
    };
    struct Row {
        const char* title;
        RunOptions options;
        int signal;
        std::string out;
    };
    const Row rows[] = {
        {"a full pipe",
         {.faults = "write@1:3:SIGINT", .whileHeld = heldToTheEnd},
         SIGINT,
         Banner()},
        {"a full pipe",
         {.faults = "write@1:3:SIGTERM", .whileHeld = heldToTheEnd},
         SIGTERM,
         Banner()},
        {"a stopped terminal",
         {.output = RunOptions::Stdout::Terminal,
          .terminalStopped = true,
          .faults = "write@1:1:SIGHUP"},
         SIGHUP,
         ""},
        // The ticks that end the wait are the program's own, whatever its
        // parent left blocked.
        {"a full pipe, SIGALRM blocked",
         {.blocked = {SIGALRM}, .faults = "write@1:3:SIGINT", .whileHeld = heldToTheEnd},
         SIGINT,
         Banner()},
        {"a stopped terminal, SIGALRM blocked",
         {.output = RunOptions::Stdout::Terminal,
          .terminalStopped = true,
          .blocked = {SIGALRM},
          .faults = "write@1:1:SIGTERM"},
         SIGTERM,
         ""},
        // Where no timer can be made, alarm() keeps the time.
        {"a full pipe, no timer to be had",
         {.faults = "timer_create:1:EAGAIN;write@1:3:SIGINT", .whileHeld = heldToTheEnd},
         SIGINT,
         Banner()},
    };
    std::string skipped;
    for (const Row& row : rows) {
        if (row.options.output == RunOptions::Stdout::Terminal && !HavePseudoTerminal()) {
            skipped = row.title;
            continue;
        }
        Clear();
        Write("in", "foo");
        const RunResult result = Run({"in", "out"}, row.options);
        EXPECT_EQ(result.status, 128 + row.signal) << row.title;
        EXPECT_EQ(result.out, row.out) << row.title;
        EXPECT_EQ(result.err, "zandrel: standard output: write failed: Interrupted system call\n")
            << row.title;
    }
    if (!skipped.empty())
        GTEST_SKIP() << "row not run: " << skipped << ": no pseudo-terminal here";
}

TEST_F(ProgramTest, IntervalTimersLeftRunningByTheParentEndNoRun)
{
    // A profiler, or a language's hook between fork and exec, may leave
    // any of the three running: a tick every millisecond, of real time or
    // of processor time, over a run of a few tens of milliseconds. A
    // sanitizer's or an emulator's own start takes more processor time than
    // the first tick leaves: there they tick only after ten seconds, and the
    // fault shim tells whether they are still armed at the end.
#ifdef __SANITIZE_ADDRESS__
    const long every = 10'000'000;
#else
    const long every = Emulated() ? 10'000'000 : 1000;
#endif
    WriteSparse("in", 8 << 20);
    const std::string text = ReferenceEncode(std::string(8 << 20, '\0'));
    for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) {
        std::filesystem::remove(Path("out"));
        const RunResult result = Run({"in", "out"}, {.timerMicroseconds = every, .timer = timer});
        EXPECT_EQ(result.status, 0) << timer;
        EXPECT_EQ(result.out, Banner() + Announcement("in", "out") + Fine) << timer;
        EXPECT_EQ(result.err, "") << timer; // nor left running (the fault shim)
        EXPECT_TRUE(Read("out") == text) << timer;
    }
}

TEST_F(ProgramTest, TheSecondAfterAnInterruptCountsFromIt)
{
    // A timer that the parent left running fires every millisecond while
    // the run is held at its first line for half a second; then an
    // interrupt comes, and the wait of the line that tells of it is broken.
    // The line is still told: no tick from before counts against it.
    Write("in", "foo");
    const RunResult result =
        Run({"in", "out"}, {.timerMicroseconds = 1000,
                            .faults = "write@out:1:SIGINT;write@2:1:EINTR",
                            .whileHeld = [](const Started&) { usleep(500'000); }});
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.out, Banner() + Announcement("in", "out") + Aborted);
    EXPECT_EQ(result.err, "zandrel: in: conversion stopped: interrupted\n");
    EXPECT_EQ(Read("out"), "Zm9v"); // the write under way when it came
}

TEST_F(ProgramTest, AConsoleThatIsOnlySlowStillTakesTheVerdictOfAnInterrupt)
{
    // Standard output a pipe left non-blocking, full as the interrupt
    // comes, with a reader that begins a tenth of a second later: within
    // the second, the verdict goes out.
    Write("in", "foo");
    const RunResult result =
        Run({"in", "out"},
            {.slowRoom = static_cast<long>((Banner() + Announcement("in", "out")).size()),
             .faults = "write@out:1:SIGINT"});
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.out, Banner() + Announcement("in", "out") + Aborted);
    EXPECT_EQ(result.err, "zandrel: in: conversion stopped: interrupted\n");
}

TEST_F(ProgramTest, AnInterruptEndsTheWaitForAPipesReader)
{
    // The pipe has no reader: its open waits.
    Write("in", "foo");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const RunResult result = Run({"in", "fifo"}, {.faults = "open@fifo:1:SIGTERM"});
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.out, Banner() + Announcement("in", "fifo") + Aborted);
    EXPECT_EQ(result.err, "zandrel: in: conversion stopped: interrupted\n");
}

} // namespace
