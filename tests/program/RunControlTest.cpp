// The console outcomes of a run: usage, action words, names.
#include "Harness.h"

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Usage = "[<action>] <infile> [<outfile>]\n"
                          "\n"
                          "<action>: (default: encode)\n"
                          "  encode: \"*encode\" or \"*e\"\n"
                          "  decode: \"*decode\" or \"*d\"\n";

TEST_F(ProgramTest, ConsoleOutcomes)
{
    struct Row {
        std::vector<std::string> args;
        std::string out;                // after the banner
        std::vector<std::string> after; // files left, beside data.bin, *d, *HELP and --help
        std::string err;
    };
    const std::string missing = "infile does not exist\n";
    const std::string hint = " (the action words are '*encode', '*decode' and '*help')\n";
    const Row rows[] = {
        {{}, Usage, {}},
        {{"*HELP"}, Usage, {}},
        {{"*h", "data.bin"}, Usage, {}},
        {{"*e"}, Usage, {}},
        {{"*Decode"}, Usage, {}},
        {{"--help"}, Usage, {}},
        {{"--help", "data.bin"}, Usage, {}},
        {{"missing"}, missing, {}, "zandrel: missing: No such file or directory\n"},
        {{"*d", "missing", "out"}, missing, {}, "zandrel: missing: No such file or directory\n"},
        {{""}, missing, {}, "zandrel: : No such file or directory\n"},
        {{"data.bin/x"}, missing, {}, "zandrel: data.bin/x: Not a directory\n"},
        // Meant as an action word or an option, most likely.
        {{"*enc"}, missing, {}, "zandrel: *enc: No such file or directory" + hint},
        {{"-h"}, missing, {}, "zandrel: -h: No such file or directory" + hint},
        {{"--HELP"}, missing, {}, "zandrel: --HELP: No such file or directory" + hint},
        // A file named like an option, reached as one.
        {{"*e", "--help"}, Announcement("--help", "--help.qx", "encode") + Fine, {"--help.qx"}},
        {{"./--help"}, Announcement("./--help", "./--help.qx", "encode") + Fine, {"--help.qx"}},
        {{"data.bin"}, Announcement("data.bin", "data.bin.qx", "encode") + Fine, {"data.bin.qx"}},
        {{"*E", "data.bin"},
         Announcement("data.bin", "data.bin.qx", "encode") + Fine,
         {"data.bin.qx"}},
        {{"data.bin", "out.txt"},
         Announcement("data.bin", "out.txt", "encode") + Fine,
         {"out.txt"}},
        {{"*encode", "data.bin", "out.txt", "more", "*d"},
         Announcement("data.bin", "out.txt", "encode") + Fine,
         {"out.txt"}},
        {{"*d", "*HELP"}, Announcement("*HELP", "*HELP.qx", "decode") + Fine, {"*HELP.qx"}},
        {{"*DECODE", "*d", "x"}, Announcement("*d", "x", "decode") + Fine, {"x"}},
        {{"data.bin", "*d"}, Announcement("data.bin", "*d", "encode") + Fine, {"*d"}},
    };
    for (const Row& row : rows) {
        Clear();
        Write("data.bin", "foo");
        Write("*d", "Zm9v");
        Write("*HELP", "YmFy");
        Write("--help", "--help");
        const RunResult result = Run(row.args);
        std::string args;
        for (const auto& arg : row.args)
            args += "[" + arg + "] ";
        EXPECT_EQ(result.status, 0) << args;
        EXPECT_EQ(result.out, Banner() + row.out) << args;
        EXPECT_EQ(result.err, row.err) << args;
        std::vector<std::string> expected = {"*HELP", "*d", "--help", "data.bin"};
        for (const auto& name : row.after)
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                expected.push_back(name);
        std::sort(expected.begin(), expected.end());
        auto files = Files();
        // A backup of an existing output is checked elsewhere.
        files.erase(
            std::remove_if(files.begin(), files.end(),
                           [](const std::string& name) { return name.rfind("*d.", 0) == 0; }),
            files.end());
        EXPECT_EQ(files, expected) << args;
    }
}

TEST_F(ProgramTest, VersionIsOneLineForScripts)
{
    Write("data.bin", "foo");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"},
          std::vector<std::string>{"--version", "data.bin"}}) {
        const RunResult result = Run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "zandrel " ZANDREL_VERSION "\n");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"data.bin"});
}

TEST_F(ProgramTest, AnInputThatCannotBeReachedSaysWhy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as a user without access";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("private").c_str(), 0700), 0);
    Write("private/data.bin", "foo");
    const RunResult result = Run({"private/data.bin"}, {.user = 64012});
    EXPECT_EQ(result.out, Banner() + "infile does not exist\n");
    EXPECT_EQ(result.err, "zandrel: private/data.bin: Permission denied\n");
}

TEST_F(ProgramTest, NamesArePrintedAndUsedByteForByte)
{
    // Not valid UTF-8: never an action word, and no garbage in the messages.
    const std::string name = "\xFF\xFE*e";
    Write(name, "A");
    for (const char* locale : {"C.UTF-8", "C"}) {
        const RunResult result = Run({name}, {.env = {{"LC_ALL", locale}}});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, Banner() + Announcement(name, name + ".qx", "encode") + Fine);
        EXPECT_EQ(Read(name + ".qx"), "QQ==");
    }
    const RunResult invalidFirst = Run({"*\xC3"}); // a cut two-byte sequence
    EXPECT_EQ(invalidFirst.out, Banner() + "infile does not exist\n");
}

TEST_F(ProgramTest, KeywordsIgnoreCaseThroughTheLocale)
{
    Write("data.bin", "foo");
    for (const char* locale : {"C.UTF-8", "C", "POSIX"}) {
        const RunResult result = Run({"*DeCoDe", "data.bin", "out"}, {.env = {{"LC_ALL", locale}}});
        EXPECT_NE(result.out.find("Action :decode\n"), std::string::npos) << locale;
    }
}

TEST_F(ProgramTest, StandardOutputThatTakesNoLineEndsTheRunWithStatusOne)
{
    // The banner is not taken: the run stops there, says why, and touches
    // no file.
    struct Row {
        RunOptions::Stdout output;
        const char* reason;
    };
    const Row rows[] = {
        {RunOptions::Stdout::Full, "No space left on device"},
        {RunOptions::Stdout::Closed, "Bad file descriptor"},
    };
    std::string skipped;
    for (const Row& row : rows) {
        if (row.output == RunOptions::Stdout::Closed && Emulated()) {
            skipped = "closed: the emulator opens files of its own, and one takes number 1";
            continue;
        }
        Clear();
        Write("data.bin", "foo");
        const RunResult result = Run({"data.bin"}, {.output = row.output});
        if (row.output == RunOptions::Stdout::Closed) {
            ASSERT_TRUE(result.stdoutClosed) << "the harness did not close standard output";
        }
        EXPECT_EQ(result.status, 1) << row.reason;
        EXPECT_EQ(result.err,
                  std::string("zandrel: standard output: write failed: ") + row.reason + "\n");
        EXPECT_EQ(Files(), std::vector<std::string>{"data.bin"}) << row.reason;
    }
    if (!skipped.empty())
        GTEST_SKIP() << "row not run: " << skipped;
}

TEST_F(ProgramTest, AConsoleThatIsOnlySlowIsWaitedFor)
{
    // Standard output is a pipe that the parent left non-blocking, as
    // Node.js does, with a reader that is slow but there: nearly full, full,
    // and full just as the verdict comes, after the earlier output was moved
    // aside. The run waits for it without changing the flags it shares with
    // its parent (the fault shim would tell).
    const std::string lines = Banner() + Announcement("data.bin", "data.bin.qx") + Fine;
    for (const long room : {8L, 0L, static_cast<long>(lines.size() - Fine.size())}) {
        Clear();
        Write("data.bin", "foo");
        Write("data.bin.qx", "old");
        const RunResult result = Run({"data.bin"}, {.slowRoom = room});
        EXPECT_EQ(result.status, 0) << room;
        EXPECT_EQ(result.out, lines) << room;
        EXPECT_EQ(result.err, "") << room;
        EXPECT_EQ(Read("data.bin.qx"), "Zm9v") << room;
        EXPECT_EQ(Files().size(), 3u) << room; // and the backup
    }
}

TEST_F(ProgramTest, AFileNeverTakesTheNumberOfAClosedStandardStream)
{
    if (Emulated())
        GTEST_SKIP() << "the emulator opens files of its own, and they take the free numbers";
    // Were the output to take number 2, the reason would land in it. As in
    // a minimal chroot, there is no /dev/null to fill the gaps with.
    struct Row {
        bool stdinClosed;
        bool stderrClosed;
    };
    for (const Row row : {Row{true, false}, Row{false, true}, Row{true, true}}) {
        Clear();
        Write("in", "Zm9v!");
        // The numbers of the descriptors open while the input is read.
        const RunResult result =
            Run({"*d", "in", "out"},
                {.stdinClosed = row.stdinClosed,
                 .stderrClosed = row.stderrClosed,
                 .faults = "open@/dev/null:1+:ENOENT;read@in:1:run=ls /proc/$PPID/fd > fds"});
        const std::string fds = "\n" + Read("fds");
        EXPECT_EQ(fds.find("\n0\n") == std::string::npos, row.stdinClosed) << fds;
        EXPECT_EQ(fds.find("\n2\n") == std::string::npos, row.stderrClosed) << fds;
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, Banner() + Announcement("in", "out", "decode") + Aborted);
        EXPECT_EQ(result.err, row.stderrClosed ? "" : "zandrel: in: byte 4: invalid byte 0x21\n");
        EXPECT_EQ(Read("out"), "foo");
    }
}

TEST_F(ProgramTest, StandardOutputIntoAPipeWithoutReaderEndsBySigpipe)
{
    Write("data.bin", "foo");
    const RunResult result = Run({"data.bin"}, {.output = RunOptions::Stdout::Broken});
    EXPECT_EQ(result.status, 128 + SIGPIPE);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Files(), std::vector<std::string>{"data.bin"});
}

TEST_F(ProgramTest, NamesCannotDriveATerminal)
{
    if (!HavePseudoTerminal())
        GTEST_SKIP() << "no pseudo-terminal here (is devpts mounted?)";
    // Retitles the window, clears the screen, then a fake verdict line; a
    // C1 control (CSI), a byte that is no character, and a printable é.
    const std::string name = "a\033]0;owned\007\033[2J\reverything fine\n\x7F\xC2\x9B"
                             "2J\xFF\xC3\xA9";
    const std::string shown = "a?]0;owned??[2J?everything fine???2J?\xC3\xA9";
    Write(name, "foo");
    const RunResult onTerminal = Run({name, "out"}, {.output = RunOptions::Stdout::Terminal});
    EXPECT_EQ(onTerminal.out, Banner() + Announcement(shown, "out") + Fine);
    const RunResult piped = Run({name, "out2"});
    EXPECT_EQ(piped.out, Banner() + Announcement(name, "out2") + Fine);

    // Standard error shows them visibly whatever it is.
    ASSERT_EQ(mkfifo(Path(name + ".fifo").c_str(), 0600), 0);
    const RunResult failed = Run({name + ".fifo", "out3"});
    EXPECT_EQ(failed.out, Banner() + Announcement(name + ".fifo", "out3"));
    EXPECT_EQ(failed.err, "zandrel: " + shown + ".fifo: has no size (not a plain file)\n");
}

} // namespace
