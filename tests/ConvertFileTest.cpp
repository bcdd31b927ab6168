// Whole files through the driver: exact output, and every failure it reports.
#include "Harness.h"
#include "RandomBytes.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const std::string Fine = "everything fine\n";
const std::string Aborted = "an error has occured - action aborted\n";

bool HaveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command in the test directory.
void Shell(const std::string& dir, const std::string& command)
{
    ASSERT_EQ(std::system(("cd '" + dir + "' && " + command).c_str()), 0) << command;
}

TEST_F(ProgramTest, EncodingMatchesBase64Tool)
{
    if (!HaveTool("base64"))
        GTEST_SKIP() << "base64 not found";
    const std::string random = RandomBytes(6 << 20, 7);
    for (const std::size_t size :
         {0, 1, 2, 3, 959, 960, 961, 1919, 1920, 1921, 2000, static_cast<int>(random.size())}) {
        Clear();
        Write("in", std::string_view(random).substr(0, size));
        const RunResult result = Run({"in"});
        ASSERT_EQ(result.out, Banner() + Announcement("in", "in.qx") + Fine) << size;
        Shell(dir, "base64 -w0 in > expected");
        ASSERT_EQ(Read("in.qx"), Read("expected")) << size;
    }
}

TEST_F(ProgramTest, SmallFilesGiveExactText)
{
    const std::pair<std::string, std::string> rows[] = {
        {"", ""}, {"A", "QQ=="}, {std::string(960, '\0'), std::string(1280, 'A')}};
    for (const auto& [bytes, text] : rows) {
        Clear();
        Write("in", bytes);
        EXPECT_EQ(Run({"in"}).out, Banner() + Announcement("in", "in.qx") + Fine);
        EXPECT_EQ(Read("in.qx"), text);
    }
}

TEST_F(ProgramTest, FilesThatCannotBeOpenedLeaveOnlyTheAnnouncement)
{
    Write("data.bin", "foo");
    // No such directory for the output.
    RunResult result = Run({"data.bin", "nodir/out"});
    EXPECT_EQ(result.out, Banner() + Announcement("data.bin", "nodir/out"));

    // A socket exists but cannot be opened.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Path("sock");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    result = Run({"sock", "out"});
    close(sock);
    EXPECT_EQ(result.out, Banner() + Announcement("sock", "out"));

    // A FIFO opens but has no size.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const int writer = open(Path("fifo").c_str(), O_RDWR);
    result = Run({"fifo", "out"});
    close(writer);
    EXPECT_EQ(result.out, Banner() + Announcement("fifo", "out"));
    EXPECT_EQ(result.status, 0);

    EXPECT_EQ(Files(), (std::vector<std::string>{"data.bin", "fifo", "sock"}));
}

TEST_F(ProgramTest, ADirectoryIsNoInput)
{
    std::filesystem::create_directory(Path("dir"));
    const RunResult result = Run({"dir", "out"});
    EXPECT_EQ(result.status, 0);
    // Depending on the file system, a failed read or no size at all.
    EXPECT_EQ(result.out.rfind(Banner() + Announcement("dir", "out"), 0), 0u);
    EXPECT_EQ(result.out.find("everything fine"), std::string::npos);
}

TEST_F(ProgramTest, ShortWriteIsReportedAndKeepsWhatWasWritten)
{
    const std::string bytes = RandomBytes(10000, 8);
    Write("in", bytes);
    const RunResult result = Run({"in", "out"}, {.fileSizeLimit = 4000});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, Banner() + Announcement("in", "out") + Aborted);
    // Three whole chunks of 1280 characters and the partial fourth write.
    Shell(dir, "base64 -w0 in | head -c 4000 > expected");
    EXPECT_EQ(Read("out"), Read("expected"));
}

TEST_F(ProgramTest, InputsOfFourGibibytesAndMoreAreNeverCutShort)
{
    // 4 GiB + 3 bytes: a 32-bit size would see 3 bytes and call it fine.
    const int fd = open(Path("huge").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(ftruncate(fd, (off_t{4} << 30) + 3), 0);
    close(fd);
    const RunResult result = Run({"huge", "out"}, {.fileSizeLimit = 1 << 20});
    EXPECT_EQ(result.out, Banner() + Announcement("huge", "out") + Aborted);
    EXPECT_EQ(Read("out").size(), std::size_t{1} << 20);
}

TEST_F(ProgramTest, DecodingRoundTrips)
{
    const std::string random = RandomBytes(5 << 20, 9);
    for (const std::size_t size :
         {0, 1, 2, 3, 719, 720, 721, 1439, 1440, 1441, static_cast<int>(random.size())}) {
        Clear();
        Write("in", std::string_view(random).substr(0, size));
        ASSERT_EQ(Run({"in"}).out, Banner() + Announcement("in", "in.qx") + Fine);
        const RunResult result = Run({"*d", "in.qx", "back"});
        ASSERT_EQ(result.out, Banner() + Announcement("in.qx", "back", "decode") + Fine) << size;
        ASSERT_EQ(result.err, "");
        ASSERT_EQ(Read("back"), Read("in")) << size;
    }
}

TEST_F(ProgramTest, DecodesWrappedTextOfOtherTools)
{
    Write("in", RandomBytes(300000, 10));
    std::vector<std::string> commands;
    if (HaveTool("base64"))
        commands.push_back("base64 in");
    if (HaveTool("openssl"))
        commands.push_back("openssl base64 -in in");
    if (commands.empty())
        GTEST_SKIP() << "neither base64 nor openssl found";
    for (const auto& command : commands) {
        for (const char* ends : {"cat", "sed 's/$/\\r/'"}) {
            Shell(dir, command + " | " + ends + " > text");
            const RunResult result = Run({"*D", "text", "back"});
            EXPECT_EQ(result.out, Banner() + Announcement("text", "back", "decode") + Fine)
                << command << ends;
            EXPECT_EQ(Read("back"), Read("in")) << command << " | " << ends;
        }
    }
}

TEST_F(ProgramTest, RejectedTextKeepsTheBytesBeforeTheFaultAndSaysWhere)
{
    // 1280 characters decode to 960 bytes; the second chunk starts at byte 960.
    const std::string good(1280, 'A');
    const std::string zeros960(960, '\0');
    struct Row {
        std::string text;
        std::string bytes; // the output afterwards
        std::string err;   // after "zandrel: in: "
    };
    const Row rows[] = {
        {"Zm9v!mFy", "foo", "byte 4: invalid byte 0x21"},
        {"Zg==Zg==", "f", "byte 4: data after padding"},
        {"Zg=", "", "byte 2: truncated padding"},
        {"Zh==", "", "byte 1: non-zero bits after the last byte (corrupted or truncated data)"},
        {"Zm9vY", "foo", "byte 4: truncated group: a single character"},
        {"Zg===", "f", "byte 4: too much padding"},
        {good + "Zm9v#", zeros960 + "foo", "byte 1284: invalid byte 0x23"},
        // A group split across the chunk boundary at byte 960.
        {std::string(956, 'A') + "\n\nZm9v.", std::string(717, '\0') + "foo",
         "byte 962: invalid byte 0x2E"},
    };
    for (const Row& row : rows) {
        Clear();
        Write("in", row.text);
        const RunResult result = Run({"*d", "in", "out"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, Banner() + Announcement("in", "out", "decode") + Aborted) << row.err;
        EXPECT_EQ(result.err, "zandrel: in: " + row.err + "\n");
        EXPECT_EQ(Read("out"), row.bytes) << row.err;
    }
}

TEST_F(ProgramTest, WhitespaceOnlyTextDecodesToNothing)
{
    for (const std::string text : {"", " \r\n\t\n"}) {
        Clear();
        Write("in", text);
        EXPECT_EQ(Run({"*d", "in", "out"}).out,
                  Banner() + Announcement("in", "out", "decode") + Fine);
        EXPECT_EQ(Read("out"), "");
    }
}

} // namespace

namespace {

TEST_F(ProgramTest, ProgressShowsOnATerminalOnlyAndIsClearedBeforeTheVerdict)
{
    // A sparse input just large enough for a progress line.
    const int fd = open(Path("big").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(ftruncate(fd, off_t{64} << 20), 0);
    close(fd);

    RunOptions terminal;
    terminal.stderrTerminal = true;
    const RunResult watched = Run({"big", "out"}, terminal);
    EXPECT_EQ(watched.out, Banner() + Announcement("big", "out") + Fine);
    EXPECT_EQ(watched.err.rfind("\r  0%  0.0 of 64.0 MiB", 0), 0u) << watched.err;
    EXPECT_NE(watched.err.find("MiB/s\033[K"), std::string::npos);
    EXPECT_TRUE(watched.err.ends_with("\r\033[K")) << watched.err;

    const RunResult unwatched = Run({"big", "out2"});
    EXPECT_EQ(unwatched.out, Banner() + Announcement("big", "out2") + Fine);
    EXPECT_EQ(unwatched.err, "");
    EXPECT_EQ(Read("out"), Read("out2"));

    // Small inputs finish too soon to need one.
    Write("small", "foo");
    EXPECT_EQ(Run({"small"}, terminal).err, "");
}

} // namespace
