// Whole files through the driver: exact output, and every failure it reports.
#include "Harness.h"
#include "RandomBytes.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Every run's output is compared whole, so a change to the wording of a verdict has to be made
// here too.
const std::string Fine = "everything fine\n";
const std::string Aborted = "an error has occured - action aborted\n";

TEST_F(ProgramTest, EncodingMatchesBase64Tool)
{
    if (!HaveTool("base64"))
        GTEST_SKIP() << "base64 not found";
    const std::string random = RandomBytes(6 << 20, 7);
    // The sizes lie around one and two chunks of 960 bytes: 961 leaves a single byte for the
    // second chunk, which then ends in "==".
    for (const std::size_t size :
         {0, 1, 2, 3, 959, 960, 961, 1919, 1920, 1921, 2000, static_cast<int>(random.size())}) {
        // Without this, in.qx of the size before would be an existing output and be renamed aside.
        Clear();
        Write("in", std::string_view(random).substr(0, size));
        const RunResult result = Run({"in"});
        ASSERT_EQ(result.out, Banner() + Announcement("in", "in.qx") + Fine) << size;
        // -w0 turns line wrapping off, so the tool's text can be compared byte for byte.
        ASSERT_TRUE(Shell("base64 -w0 in > expected"));
        ASSERT_EQ(Read("in.qx"), Read("expected")) << size;
    }
}

TEST_F(ProgramTest, SmallFilesGiveExactText)
{
    // With no output named, the result goes to the input's name with ".qx" added. The last row is
    // exactly one chunk: 960 zero bytes become 1280 times 'A'.
    const std::pair<std::string, std::string> rows[] = {
        {"", ""}, {"A", "QQ=="}, {std::string(960, '\0'), std::string(1280, 'A')}};
    for (const auto& [bytes, text] : rows) {
        Clear();
        Write("in", bytes);
        EXPECT_EQ(Run({"in"}).out, Banner() + Announcement("in", "in.qx") + Fine);
        EXPECT_EQ(Read("in.qx"), text);
    }
}

// A private device node, or false where nodes cannot be made here.
bool MakeNode(const std::string& path, unsigned major, unsigned minor)
{
    // Making a device node takes a privilege that ordinary users lack; their row is then skipped.
    return mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) == 0;
}

// A UNIX socket bound to path and closed: the name stays, and nothing can
// open it; false when it cannot be made.
bool MakeSocket(const std::string& path)
{
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and its last byte is never written, so the name stays
    // terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Closing does not remove the name. Opening a socket's name fails with ENXIO, the "No such
    // device or address" that the rows expect.
    close(sock);
    return bound;
}

TEST_F(ProgramTest, EveryRunThatStopsShortSaysWhyInOneLine)
{
    // verdict is empty where the run ends because a file cannot be opened, created or sized, and
    // Aborted where it fails while moving the old output aside or converting.
    struct Row {
        const char* title;
        std::function<bool()> setUp; // false: not possible here, row skipped
        std::vector<std::string> args;
        std::string verdict; // after the announcement
        std::string err;
        RunOptions options = {};
    };
    const auto always = [] { return true; };
    // The pipe row would hang if the program opened its input in a way that waits for a writer.
    // The /proc file reports size 0 yet has content, so an empty result would be wrong; the /sys
    // file reports more bytes than it yields, so the end comes early. Each must give a message,
    // not a short output that passes for fine.
    const Row rows[] = {
        {"no directory for the output",
         always,
         {"data.bin", "nodir/out"},
         "",
         "zandrel: nodir/out: cannot create: No such file or directory\n"},
        {"a socket as input",
         [this] { return MakeSocket(Path("sock")); },
         {"sock", "out"},
         "",
         "zandrel: sock: cannot open: No such device or address\n"},
        {"a pipe with no writer as input",
         [this] { return mkfifo(Path("fifo").c_str(), 0600) == 0; },
         {"fifo", "out"},
         "",
         "zandrel: fifo: has no size (not a plain file)\n"},
        {"a device as input",
         [this] { return MakeNode(Path("zero"), 1, 5); },
         {"zero", "out"},
         "",
         "zandrel: zero: has no size (not a plain file)\n"},
        {"a directory as input",
         [this] { return mkdir(Path("dir").c_str(), 0700) == 0; },
         {"dir", "out"},
         "",
         "zandrel: dir: has no size (not a plain file)\n"},
        {"a pseudo file that says 0 bytes",
         always,
         {"/proc/sys/kernel/ostype", "out"},
         "",
         "zandrel: /proc/sys/kernel/ostype: has no size (reports 0 bytes but is not empty)\n"},
        {"an input shorter than its size",
         [] { return access("/sys/kernel/mm/transparent_hugepage/enabled", R_OK) == 0; },
         {"/sys/kernel/mm/transparent_hugepage/enabled", "out"},
         Aborted,
         "zandrel: /sys/kernel/mm/transparent_hugepage/enabled: read failed: input shrank while "
         "it was read\n"},
        {"the output named like the input",
         always,
         {"data.bin", "data.bin"},
         "",
         "zandrel: data.bin: cannot open: No such file or directory\n"},
        {"an output that cannot be renamed aside",
         [this] {
             // The name itself is allowed; only with the backup's suffix does it become too long.
             Write(std::string(250, 'o'), "old");
             return true;
         },
         {"data.bin", std::string(250, 'o')},
         Aborted,
         "zandrel: " + std::string(250, 'o') +
             ": cannot keep the existing output aside: File name too long\n"},
        {"a dangling link as output",
         [this] { return symlink("nowhere", Path("out").c_str()) == 0; },
         {"data.bin", "out"},
         "",
         "zandrel: out: cannot create: File exists\n"},
        {"a socket as output",
         [this] { return MakeSocket(Path("out")); },
         {"data.bin", "out"},
         "",
         "zandrel: out: cannot open: No such device or address\n"},
        {"text that is not Base64",
         [this] {
             // Replaces the "foo" that the loop writes before each setUp. The '!' follows one good
             // group, hence byte 4.
             Write("data.bin", "Zm9v!");
             return true;
         },
         {"*d", "data.bin", "out"},
         Aborted,
         "zandrel: data.bin: byte 4: invalid byte 0x21\n"},
    };
    for (const Row& row : rows) {
        Clear();
        Write("data.bin", "foo");
        // A row that cannot be set up is printed and passed over, so the test can succeed without
        // having run all of them.
        if (!row.setUp()) {
            std::cout << "row not run: " << row.title << " cannot be set up here\n";
            continue;
        }
        const RunResult result = Run(row.args, row.options);
        // "*d" comes first and moves both file names one place along.
        const bool decode = row.args[0] == "*d";
        const std::string in = row.args[decode ? 1 : 0];
        const std::string out = row.args[decode ? 2 : 1];
        // Failed runs exit with 0 as well, so what went wrong can be told only from the two output
        // streams.
        EXPECT_EQ(result.status, 0) << row.title;
        EXPECT_EQ(result.out,
                  Banner() + Announcement(in, out, decode ? "decode" : "encode") + row.verdict)
            << row.title;
        EXPECT_EQ(result.err, row.err) << row.title;
    }
}

TEST_F(ProgramTest, AWriteFailureKeepsWhatWasWritten)
{
    // The limit falls inside the fourth chunk's text, then exactly on a
    // chunk's end, where the write itself is refused.
    for (const rlim_t limit : {4000, 80 * 1280}) {
        Clear();
        // 96000 bytes are 100 chunks and 128000 characters, so both limits are met before the end.
        // At 4000 three chunks of 1280 fit, and 160 characters of the fourth.
        Write("in", RandomBytes(96000, 8));
        // A write beyond the size limit raises SIGXFSZ, which by default ends the process; the
        // verdict and the message show that the run outlives it.
        const RunResult result = Run({"in", "out"}, {.fileSizeLimit = limit});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, Banner() + Announcement("in", "out") + Aborted);
        EXPECT_EQ(result.err, "zandrel: out: write failed: File too large\n");
        // The output must be an exact beginning of the full text, up to the last byte the limit
        // allowed.
        ASSERT_TRUE(Shell("base64 -w0 in | head -c " + std::to_string(limit) + " > expected"));
        EXPECT_EQ(Read("out"), Read("expected")) << limit;
    }
}

TEST_F(ProgramTest, InputsOfFourGibibytesAndMoreAreNeverCutShort)
{
    // 4 GiB + 3 bytes: a 32-bit size would see 3 bytes and call it fine.
    WriteSparse("huge", (off_t{1} << 32) + 3);
    // The 1 MiB limit keeps the test short. Running into it is also the proof: 3 bytes would give
    // 4 characters and never reach it.
    const RunResult result = Run({"huge", "out"}, {.fileSizeLimit = 1 << 20});
    EXPECT_EQ(result.out, Banner() + Announcement("huge", "out") + Aborted);
    EXPECT_EQ(result.err, "zandrel: out: write failed: File too large\n");
    // Zero bytes encode to 'A', and the output is filled right up to the limit: 819 whole chunks
    // and 256 characters.
    EXPECT_EQ(Read("out"), std::string(std::size_t{1} << 20, 'A'));
}

TEST_F(ProgramTest, DecodingRoundTrips)
{
    const std::string random = RandomBytes(5 << 20, 9);
    // 960 characters decode to 720 bytes, so these sizes lie around the decoder's chunks: 721
    // bytes make 964 characters, whose last group is alone in the second chunk. The large size
    // ends in a single '='.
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
    // 300000 bytes give 400000 characters on thousands of lines. Line lengths with their ends do
    // not divide 960, so chunks begin in the middle of groups and lines.
    Write("in", RandomBytes(300000, 10));
    std::vector<std::string> commands;
    if (HaveTool("base64"))
        commands.push_back("base64 in");
    if (HaveTool("openssl"))
        commands.push_back("openssl base64 -in in");
    if (commands.empty())
        GTEST_SKIP() << "neither base64 nor openssl found";
    for (const auto& command : commands) {
        // The sed form puts a carriage return before each newline, as in files with CRLF line
        // ends.
        for (const char* ends : {"cat", "sed 's/$/\\r/'"}) {
            ASSERT_TRUE(Shell(command + " | " + ends + " > text"));
            // The capital letter must select decoding just as "*d" does.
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
    // In the last row 956 characters give 717 bytes, the two newlines take 956 and 957, and "Zm"
    // ends the first chunk while "9v" opens the second. The '.' is then byte 962, counted through
    // the whole file and with whitespace.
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
        // The output stays in place after a rejection and holds each byte decoded before the
        // fault, including those from the faulty chunk.
        EXPECT_EQ(Read("out"), row.bytes) << row.err;
    }
}

TEST_F(ProgramTest, WhitespaceOnlyTextDecodesToNothing)
{
    // Text without data is no error: the run succeeds and still creates the output, empty.
    for (const std::string text : {"", " \r\n\t\n"}) {
        Clear();
        Write("in", text);
        EXPECT_EQ(Run({"*d", "in", "out"}).out,
                  Banner() + Announcement("in", "out", "decode") + Fine);
        EXPECT_EQ(Read("out"), "");
    }
}

TEST_F(ProgramTest, ProgressShowsOnATerminalOnlyAndIsClearedBeforeTheVerdict)
{
    // A sparse input just large enough for a progress line.
    WriteSparse("big", off_t{64} << 20);
    const RunResult watched = Run({"big", "out"}, {.stderrTerminal = true});
    EXPECT_EQ(watched.out, Banner() + Announcement("big", "out") + Fine);
    // The line opens with a carriage return, so each update is drawn over the one before.
    EXPECT_EQ(watched.err.rfind("\r  0%  0.0 of 64.0 MiB", 0), 0u) << watched.err;
    EXPECT_NE(watched.err.find("MiB/s\033[K"), std::string::npos);
    // The last thing sent returns to the line's start and erases it, which leaves a clean line for
    // the verdict.
    EXPECT_TRUE(watched.err.ends_with("\r\033[K")) << watched.err;

    // The same input without a terminal must leave standard error empty, so that logs hold only
    // real messages. A new output name avoids renaming the first result.
    const RunResult unwatched = Run({"big", "out2"});
    EXPECT_EQ(unwatched.out, Banner() + Announcement("big", "out2") + Fine);
    EXPECT_EQ(unwatched.err, "");

    // Small inputs finish too soon to need one.
    Write("small", "foo");
    EXPECT_EQ(Run({"small"}, {.stderrTerminal = true}).err, "");
}

} // namespace
