// Interrupts end a run at a chunk boundary with the error verdict and a
// reason, and then by the same signal.
#include "Harness.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

TEST_F(ProgramTest, InterruptsEndTheRunWithTheVerdictAndThenByTheSignal)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        Clear();
        WriteSparse("big", off_t{64} << 30);
        const Started started = Start({"big", "out"});
        // Wait until the output has grown: the conversion is under way.
        const auto grown = [this] {
            std::error_code missing;
            const auto size = std::filesystem::file_size(Path("out"), missing);
            return !missing && size >= 1 << 20;
        };
        for (int i = 0; i < 60000 && !grown(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(started.pid, signal);
        const RunResult result = Wait(started);
        EXPECT_EQ(result.status, 128 + signal) << signal;
        EXPECT_EQ(result.out,
                  Banner() + Announcement("big", "out") + "an error has occured - action aborted\n")
            << signal;
        EXPECT_EQ(result.err, "zandrel: big: conversion stopped: interrupted\n") << signal;
        // A true prefix of the text of zeros, in whole chunks.
        const std::string text = Read("out");
        EXPECT_GE(text.size(), std::size_t{1} << 20);
        EXPECT_EQ(text.size() % 1280, 0u);
        EXPECT_EQ(text.find_first_not_of('A'), std::string::npos) << signal;
    }
}

TEST_F(ProgramTest, AnInterruptEndsTheWaitForAPipesReader)
{
    Write("in", "foo");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const Started started = Start({"in", "fifo"});
    // The announcement is out: the program now waits in the output's open.
    std::string seen;
    char buffer[256];
    while (seen.find("Action :encode\n") == std::string::npos) {
        const ssize_t got = read(started.out, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(started.pid, SIGTERM);
    const RunResult result = Wait(started);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(seen + result.out,
              Banner() + Announcement("in", "fifo") + "an error has occured - action aborted\n");
    EXPECT_EQ(result.err, "zandrel: in: conversion stopped: interrupted\n");
}

} // namespace
