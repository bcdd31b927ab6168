// The output is the run's own: never a file someone else put at its name,
// never a device renamed away, never two runs in one file.
#include "Harness.h"
#include "RandomBytes.h"
#include "ReferenceBase64.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string Fine = "everything fine\n";
const std::string Aborted = "an error has occured - action aborted\n";

TEST_F(ProgramTest, RunsAtOnceOnOneOutputNeverMixTheirTexts)
{
    const std::string bytes[2] = {RandomBytes(65536, 21), RandomBytes(65536, 22)};
    const std::string texts[2] = {ReferenceEncode(bytes[0]), ReferenceEncode(bytes[1])};
    int fine = 0;
#ifdef __SANITIZE_ADDRESS__
    // Sanitizers look at memory, which runs at once do not share; the race
    // itself is the plain build's to find, with all 100 pairs.
    constexpr int Pairs = 10;
#else
    constexpr int Pairs = 100;
#endif
    for (int pair = 0; pair < Pairs; ++pair) {
        Clear();
        Write("A.bin", bytes[0]);
        Write("B.bin", bytes[1]);
        Write("out", "old");
        const Started a = Start({"A.bin", "out"});
        const Started b = Start({"B.bin", "out"});
        const RunResult results[2] = {Wait(a), Wait(b)};
        std::set<std::string> contents;
        for (const std::string& name : Files())
            if (name != "A.bin" && name != "B.bin")
                contents.insert(Read(name));
        // Every file is whole: the old output, or one run's whole text.
        for (const std::string& content : contents)
            ASSERT_TRUE(content == "old" || content == texts[0] || content == texts[1])
                << "pair " << pair << ": a file of " << content.size() << " bytes";
        ASSERT_TRUE(contents.count("old")) << "pair " << pair << ": the old output is lost";
        for (int run = 0; run < 2; ++run) {
            if (!results[run].out.ends_with(Fine))
                continue;
            ++fine;
            ASSERT_TRUE(contents.count(texts[run])) << "pair " << pair << " run " << run;
        }
    }
    // Most runs do not meet at the same moment; the test sees many succeed.
    EXPECT_GT(fine, Pairs);
}

TEST_F(ProgramTest, ANamePlantedAfterTheBackupIsNeverUsed)
{
    struct Row {
        const char* title;
        std::function<void()> plant; // called once "out" has been renamed aside
    };
    const Row rows[] = {
        {"a link to another file",
         [this] { ASSERT_EQ(symlink("victim", Path("out").c_str()), 0); }},
        {"a plain file", [this] { Write("out", "planted"); }},
    };
    for (const Row& row : rows) {
        Clear();
        Write("in", "foo");
        Write("out", "old");
        Write("victim", "victim");
        RunOptions options;
        options.whileHeld = [&](pid_t) {
            // The program waits on its first announcement line, after the backup.
            for (int i = 0; i < 5000 && std::filesystem::exists(Path("out")); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            row.plant();
        };
        const RunResult result = Run({"in", "out"}, options);
        EXPECT_EQ(result.out, Banner() + Announcement("in", "out")) << row.title;
        EXPECT_EQ(result.err, "zandrel: out: cannot create: File exists\n") << row.title;
        EXPECT_EQ(Read("victim"), "victim") << row.title;
        EXPECT_EQ(Read("out"), std::string(row.title)[2] == 'l' ? "victim" : "planted");
        const std::vector<std::string> files = Files();
        ASSERT_EQ(files.size(), 4u) << row.title;
        EXPECT_EQ(Read(files[2]), "old") << row.title; // out.<serial>
    }
}

TEST_F(ProgramTest, ALinkToADescriptorIsWrittenThroughNotMoved)
{
    // Like /dev/stdout: here standard output is the harness's pipe.
    Write("in", "foo");
    ASSERT_EQ(symlink("/proc/self/fd/1", Path("stdout").c_str()), 0);
    const RunResult result = Run({"in", "stdout"});
    EXPECT_EQ(result.out, Banner() + Announcement("in", "stdout") + "Zm9v" + Fine);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Files(), (std::vector<std::string>{"in", "stdout"}));
}

TEST_F(ProgramTest, DevicesAndPipesAsOutputAreWrittenInPlace)
{
    Write("in.qx", "Zm9vYmFy");
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (mknod needs CAP_MKNOD)";
    ASSERT_EQ(symlink("null", Path("link").c_str()), 0);
    for (const char* out : {"null", "link"}) {
        const RunResult result = Run({"*d", "in.qx", out});
        EXPECT_EQ(result.out, Banner() + Announcement("in.qx", out, "decode") + Fine);
        EXPECT_EQ(result.err, "");
    }
    struct stat node {};
    ASSERT_EQ(lstat(Path("null").c_str(), &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode));
    ASSERT_EQ(lstat(Path("link").c_str(), &node), 0);
    EXPECT_TRUE(S_ISLNK(node.st_mode));
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.qx", "link", "null"}));
}

TEST_F(ProgramTest, APipeAsOutputGetsTheTextOrABrokenPipe)
{
    const std::string bytes = RandomBytes(1 << 20, 23);
    Write("in", bytes);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    // The readers are processes of their own: a thread alive while the
    // harness forks can deadlock a test run under an emulator.
    const auto waitFor = [this](const char* name) {
        for (int i = 0; i < 30000 && !std::filesystem::exists(Path(name)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    // A reader that takes everything.
    ASSERT_TRUE(Shell("(cat fifo > received; touch read) &"));
    const RunResult whole = Run({"in", "fifo"});
    waitFor("read");
    EXPECT_EQ(whole.out, Banner() + Announcement("in", "fifo") + Fine);
    EXPECT_EQ(Read("received"), ReferenceEncode(bytes));

    // A reader that leaves early: the run fails and says why.
    ASSERT_TRUE(Shell("(head -c 10 fifo > /dev/null; touch left) &"));
    const RunResult broken = Run({"in", "fifo"});
    waitFor("left");
    EXPECT_EQ(broken.status, 0);
    EXPECT_EQ(broken.out, Banner() + Announcement("in", "fifo") + Aborted);
    EXPECT_EQ(broken.err, "zandrel: fifo: write failed: Broken pipe\n");

    struct stat node {};
    ASSERT_EQ(lstat(Path("fifo").c_str(), &node), 0);
    EXPECT_TRUE(S_ISFIFO(node.st_mode));
    EXPECT_EQ(Files(), (std::vector<std::string>{"fifo", "in", "left", "read", "received"}));
}

} // namespace
