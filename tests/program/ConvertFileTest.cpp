// Whole files through the driver: exact output, and every failure it reports.
#include "Harness.h"
#include "RandomBytes.h"
#include "ReferenceBase64.h"

#include <csignal>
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

#ifdef __SANITIZE_ADDRESS__
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

// Whether process pid has the file path open.
bool Holds(pid_t pid, const std::string& path)
{
    std::error_code gone;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone))
        if (std::filesystem::read_symlink(fd.path(), gone) == path)
            return true;
    return false;
}

TEST_F(ProgramTest, EncodingMatchesOtherBase64Tools)
{
    std::vector<std::string> tools;
    if (HaveTool("base64"))
        tools.emplace_back("base64 -w0 in");
    if (HaveTool("openssl"))
        tools.emplace_back("openssl base64 -A -in in");
    if (tools.empty())
        GTEST_SKIP() << "neither base64 nor openssl found";
    const std::string random = RandomBytes(6 << 20, 7);
    for (const std::size_t size :
         {0, 1, 2, 3, 959, 960, 961, 1919, 1920, 1921, 2000, static_cast<int>(random.size())}) {
        Clear();
        Write("in", std::string_view(random).substr(0, size));
        const RunResult result = Run({"in"});
        ASSERT_EQ(result.out, Banner() + Announcement("in", "in.qx") + Fine) << size;
        for (const std::string& tool : tools) {
            ASSERT_TRUE(Shell(tool + " > expected"));
            ASSERT_EQ(Read("in.qx"), Read("expected")) << tool << ", " << size << " bytes";
        }
    }
}

TEST_F(ProgramTest, SmallFilesGiveExactText)
{
    const std::pair<std::string, std::string> rows[] = {
        {"", ""}, {"A", "QQ=="}, {std::string(960, '\0'), std::string(1280, 'A')}};
    for (const auto& [bytes, text] : rows) {
        Clear();
        Write("in", bytes);
        // Nothing on standard error: the fault shim tells there of what a
        // run left open.
        const RunResult result = Run({"in"});
        EXPECT_EQ(result.out, Banner() + Announcement("in", "in.qx") + Fine);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(Read("in.qx"), text);
    }
}

TEST_F(ProgramTest, EveryRunThatStopsShortSaysWhyInOneLine)
{
    // Says it has 4096 bytes, and holds a line.
    static const char* const Sysfs = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct Row {
        const char* title;
        std::function<bool()> setUp; // false: not possible here, row skipped
        std::vector<std::string> args;
        std::string verdict; // after the announcement
        std::string err;
        RunOptions options = {};
    };
    const auto always = [] { return true; };
    // A link to standard input's descriptor. Under qemu -L the program's
    // root is the emulator's prefix, which has no /proc.
    const auto descriptorLink = [this] {
        return !Emulated() && symlink("/proc/self/fd/0", Path("stdin").c_str()) == 0;
    };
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
         "zandrel: sock: has no size (not a plain file)\n"},
        {"a pipe with no writer as input",
         [this] { return mkfifo(Path("fifo").c_str(), 0600) == 0; },
         {"fifo", "out"},
         "",
         "zandrel: fifo: has no size (not a plain file)\n"},
        // Its old output is moved aside, for which the input is only looked
        // at: an open for reading would wait for a writer.
        {"a pipe with no writer as input, and an old output",
         [this] {
             WriteFile(Path("fifo.qx"), "old");
             return mkfifo(Path("fifo").c_str(), 0600) == 0;
         },
         {"fifo", "fifo.qx"},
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
        {"a pseudo file that says 0 bytes and cannot seek",
         always,
         {"/proc/cpuinfo", "out"},
         "",
         "zandrel: /proc/cpuinfo: has no size (reports 0 bytes but is not empty)\n"},
        {"a pseudo file with less than its size",
         [] { return access(Sysfs, R_OK) == 0; },
         {Sysfs, "out"},
         Aborted,
         "zandrel: " + std::string(Sysfs) + ": read failed: input ends before its reported size (" +
             std::to_string(ReadFile(Sysfs).size()) + " of 4096 bytes)\n"},
        {"a link to itself as output",
         [this] { return symlink("out", Path("out").c_str()) == 0; },
         {"data.bin", "out"},
         "",
         "zandrel: out: cannot create: Too many levels of symbolic links\n"},
        {"a file as a folder in the output's name",
         always,
         {"data.bin", "data.bin/out"},
         "",
         "zandrel: data.bin/out: cannot create: Not a directory\n"},
        {"a descriptor that is no folder in the output's name",
         descriptorLink,
         {"data.bin", "stdin/out"},
         "",
         "zandrel: stdin/out: cannot create: Not a directory\n"},
        {"an output named as a folder",
         [this] { return mkdir(Path("sub").c_str(), 0700) == 0; },
         {"data.bin", "sub/.."},
         "",
         "zandrel: sub/..: cannot create: Is a directory\n"},
        {"an output in a folder the user may not search",
         [this] {
             return geteuid() == 0 && chmod(dir.c_str(), 0755) == 0 &&
                    chmod(Path("data.bin").c_str(), 0644) == 0 &&
                    mkdir(Path("private").c_str(), 0700) == 0;
         },
         {"data.bin", "private/sub/out"},
         "",
         "zandrel: private/sub/out: cannot create: Permission denied\n",
         {.user = 64012}},
        // The kernel would create what a dangling link names: the run does
        // not. Without /proc, /dev/stdout is such a link.
        {"a link as output into a folder that is missing",
         [this] { return symlink("nodir/out", Path("out").c_str()) == 0; },
         {"data.bin", "out"},
         "",
         "zandrel: out: cannot create: No such file or directory\n"},
        {"an output one letter long in a folder",
         [this] { return mkdir(Path("sub").c_str(), 0700) == 0; },
         {"data.bin", "sub/x"},
         Fine,
         ""},
        {"an output named as a folder by a slash",
         [this] { return mkdir(Path("sub").c_str(), 0700) == 0; },
         {"data.bin", "sub/"},
         "",
         "zandrel: sub/: cannot create: Is a directory\n"},
        {"an empty output name",
         always,
         {"data.bin", ""},
         "",
         "zandrel: : cannot create: No such file or directory\n"},
        {"a descriptor that is no folder as the output's folder",
         descriptorLink,
         {"data.bin", "stdin/"},
         "",
         "zandrel: stdin/: cannot create: Not a directory\n"},
        // Only the walk's own descriptors are left: the name is refused for
        // itself, not for want of descriptors. An emulator and a sanitizer
        // hold descriptors of their own.
        {"a name too long under a limit of five descriptors",
         [] { return !Emulated() && !Sanitized; },
         {"data.bin", "/" + std::string(256, 'o')},
         "",
         "zandrel: /" + std::string(256, 'o') + ": cannot create: File name too long\n",
         {.descriptorLimit = 5}},
        {"an input the user may see but not read",
         [this] {
             return geteuid() == 0 && chmod(dir.c_str(), 0777) == 0 &&
                    chmod(Path("data.bin").c_str(), 0600) == 0;
         },
         {"data.bin", "out"},
         "",
         "zandrel: data.bin: cannot open: Permission denied\n",
         {.user = 64012}},
        {"an output whose name is longer than a name may be",
         always,
         {"data.bin", std::string(256, 'o')},
         "",
         "zandrel: " + std::string(256, 'o') + ": cannot create: File name too long\n"},
        // 36 links lead to its folder, 36 more at its name: more than the
        // kernel follows for one name.
        {"a name that takes 72 links",
         [this] {
             bool made = mkdir(Path("sub").c_str(), 0700) == 0;
             for (int link = 1; link <= 36; ++link) {
                 const std::string next = std::to_string(link + 1);
                 made = made &&
                        symlink((link == 36 ? "sub" : "f" + next).c_str(),
                                Path("f" + std::to_string(link)).c_str()) == 0 &&
                        symlink((link == 36 ? "data" : "n" + next).c_str(),
                                Path("sub/n" + std::to_string(link)).c_str()) == 0;
             }
             Write("sub/data", "old");
             return made;
         },
         {"data.bin", "f1/n1"},
         "",
         "zandrel: f1/n1: cannot create: Too many levels of symbolic links\n"},
        {"an empty input whose first read fails",
         [this] {
             Write("empty", "");
             return true;
         },
         {"empty", "out"},
         "",
         "zandrel: empty: read failed: Input/output error\n",
         {.faults = "read@empty:1:EIO"}},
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
        // Were the name opened again, the pipe put there would hold the
        // run until the harness's limit.
        {"a device as output, swapped for a pipe with no reader once looked at",
         [this] { return MakeNode(Path("node"), 1, 3) && mkfifo(Path("pipe").c_str(), 0600) == 0; },
         {"data.bin", "node"},
         Fine,
         "",
         {.whileHeld =
              [this](const Started& started) {
                  // Once the program holds the device it looked at.
                  WaitFor(started, [&] { return Holds(started.pid, Path("node")); });
                  std::filesystem::rename(Path("pipe"), Path("node"));
              }}},
        {"a device as output that cannot be examined",
         [this] { return MakeNode(Path("node"), 1, 3); },
         {"data.bin", "node"},
         "",
         "zandrel: node: cannot open: Input/output error\n",
         {.faults = "fstat@node:1:EIO"}},
        {"text that is not Base64",
         [this] {
             Write("data.bin", "Zm9v!");
             return true;
         },
         {"*d", "data.bin", "out"},
         Aborted,
         "zandrel: data.bin: byte 4: invalid byte 0x21\n"},
    };
    std::string skipped;
    for (const Row& row : rows) {
        Clear();
        Write("data.bin", "foo");
        if (!row.setUp()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + row.title;
            continue;
        }
        const RunResult result = Run(row.args, row.options);
        const bool decode = row.args[0] == "*d";
        const std::string in = row.args[decode ? 1 : 0];
        const std::string out = row.args[decode ? 2 : 1];
        EXPECT_EQ(result.status, 0) << row.title;
        EXPECT_EQ(result.out,
                  Banner() + Announcement(in, out, decode ? "decode" : "encode") + row.verdict)
            << row.title;
        EXPECT_EQ(result.err, row.err) << row.title;
    }
    if (!skipped.empty())
        GTEST_SKIP() << "rows not run, as they cannot be set up here: " << skipped;
}

TEST_F(ProgramTest, FailedSystemCallsAreToldOrRiddenOut)
{
    // 3000 bytes: chunks of 960, 960, 960 and 120; writes of 1280, 1280,
    // 1280 and 160 characters.
    const std::string bytes = RandomBytes(3000, 11);
    const std::string text = ReferenceEncode(bytes);
    struct Row {
        std::string faults;
        std::string verdict; // after the announcement
        std::string err;     // after "zandrel: "
        std::size_t kept;    // characters of the text in the output
    };
    const Row rows[] = {
        // What file systems and signals do to healthy files.
        {"read@in:1+:short=100", Fine, "", text.size()},
        {"read@in:2:EINTR", Fine, "", text.size()},
        {"write@out:1+:short=100", Fine, "", text.size()},
        {"write@out:2:EINTR", Fine, "", text.size()},
        {"open@out:1:EINTR", Fine, "", text.size()},
        {"read@/proc/partitions:1:EINTR", Fine, "", text.size()},
        // What ends a run.
        {"read@in:2:EIO", Aborted, "in: read failed: Input/output error", 1280},
        // By one byte, found at the last chunk.
        {"read@in:2:run=truncate -s 2999 in", Aborted,
         "in: read failed: input shrank while it was read", 3840},
        // To nothing, found at once.
        {"read@in:2:run=truncate -s 0 in", Aborted,
         "in: read failed: input shrank while it was read", 1280},
        {"read@in:2:zero", Aborted,
         "in: read failed: input ends before its reported size (960 of 3000 bytes)", 1280},
        {"write@out:2:ENOSPC", Aborted, "out: write failed: No space left on device", 1280},
        {"write@out:2:zero", Aborted, "out: write failed: Input/output error", 1280},
        {"close@out:1:EDQUOT", Aborted, "out: write failed: Disk quota exceeded", text.size()},
        // Only the first problem, the one that stopped the run, is told.
        {"write@out:2:ENOSPC;close@out:1:EIO", Aborted,
         "out: write failed: No space left on device", 1280},
        {"fstat@in:1:EIO", "", "in: cannot find its size: Input/output error", 0},
        {"lseek@in:1:EINVAL", "", "in: cannot find its size: Invalid argument", 0},
        {"fcntl@in:1:EIO", "", "in: cannot open: Input/output error", 0},
    };
    for (const Row& row : rows) {
        Clear();
        Write("in", bytes);
        const RunResult result = Run({"in", "out"}, {.faults = row.faults});
        EXPECT_EQ(result.status, 0) << row.faults;
        EXPECT_EQ(result.out, Banner() + Announcement("in", "out") + row.verdict) << row.faults;
        EXPECT_EQ(result.err, row.err.empty() ? "" : "zandrel: " + row.err + "\n") << row.faults;
        EXPECT_EQ(Read("out"), text.substr(0, row.kept)) << row.faults;
    }
}

TEST_F(ProgramTest, WithoutProcWhatWasLookedAtIsOpenedByNameAndChecked)
{
    // The fault shim makes the open through /proc/self/fd answer as where
    // /proc is not mounted (it names that open after the file looked at).
    Write("in", "foo");
    Write("spare", "bar");
    if (!MakeNode(Path("null"), 1, 3) || !MakeNode(Path("null2"), 1, 3))
        GTEST_SKIP() << "cannot make a device node here (mknod needs CAP_MKNOD)";
    struct Row {
        std::string out;
        std::string faults;
        std::string verdict;
        std::string err;
    };
    const Row rows[] = {
        {"out", "open@in:1:ENOENT", Fine, ""},
        {"null", "open@null:1:ENOENT", Fine, ""},
        // Another file put at the name just then is not what was looked at.
        {"out", "open@in:1:ENOENT+run=mv in moved && mv spare in", "",
         "zandrel: in: cannot open: replaced while it was opened\n"},
        {"null", "open@null:1:ENOENT+run=mv null2 null", "",
         "zandrel: null: cannot write in place: replaced while it was opened\n"},
    };
    for (const Row& row : rows) {
        std::filesystem::remove(Path("out"));
        const RunResult result = Run({"in", row.out}, {.faults = row.faults});
        EXPECT_EQ(result.out, Banner() + Announcement("in", row.out) + row.verdict) << row.faults;
        EXPECT_EQ(result.err, row.err) << row.faults; // nor a descriptor left open
        if (row.out == "out" && row.verdict == Fine) {
            EXPECT_EQ(Read("out"), "Zm9v");
        }
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"in", "moved", "null"}));
    EXPECT_EQ(Read("in"), "bar");
    // With /proc, the name is never opened again, whatever errno said
    // before (asking whether standard output is a terminal leaves one).
    if (HavePseudoTerminal()) {
        const RunResult result = Run({"in", "out"}, {.output = RunOptions::Stdout::Terminal});
        EXPECT_EQ(result.err, ""); // the fault shim tells of a descriptor left open
        EXPECT_EQ(Read("out"), "YmFy");
    }
}

TEST_F(ProgramTest, AnInputLeasedByAnotherProcessIsNotWaitedFor)
{
    // An open for reading would wait for the holder of a write lease to let
    // go, up to the kernel's lease break time (45 s), longer than any run
    // may take here. The holder is told by SIGIO, which this test ignores.
    Write("in", "foo");
    const int held = open(Path("in").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const auto previous = signal(SIGIO, SIG_IGN);
    if (fcntl(held, F_SETLEASE, F_WRLCK) != 0) {
        signal(SIGIO, previous);
        close(held);
        GTEST_SKIP() << "no lease to be had here";
    }
    const RunResult result = Run({"in", "out"});
    fcntl(held, F_SETLEASE, F_UNLCK);
    close(held);
    signal(SIGIO, previous);
    EXPECT_EQ(result.out, Banner() + Announcement("in", "out"));
    EXPECT_EQ(result.err, "zandrel: in: cannot open: Resource temporarily unavailable\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"in"});
}

TEST_F(ProgramTest, AWriteFailureKeepsWhatWasWritten)
{
    // The limit falls inside the fourth chunk's text, then exactly on a
    // chunk's end, where the write itself is refused.
    for (const rlim_t limit : {4000, 80 * 1280}) {
        Clear();
        const std::string bytes = RandomBytes(96000, 8);
        Write("in", bytes);
        const RunResult result = Run({"in", "out"}, {.fileSizeLimit = limit});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, Banner() + Announcement("in", "out") + Aborted);
        EXPECT_EQ(result.err, "zandrel: out: write failed: File too large\n");
        EXPECT_EQ(Read("out"), ReferenceEncode(bytes).substr(0, limit)) << limit;
    }
}

TEST_F(ProgramTest, AnOutputHoldsNoRoomPastItsEnd)
{
    // A created output is given room a step ahead of what is written, and
    // gets back what the run did not write, however it ends. The fault shim
    // tells that the room was asked for.
    const std::string bytes = RandomBytes(1 << 20, 41);
    const std::string text = ReferenceEncode(bytes);
    std::string wrapped;
    for (std::size_t line = 0; line < text.size(); line += 76)
        wrapped += text.substr(line, 76) + "\n";
    std::string rejected = text;
    rejected[500000] = '!';
    const std::string asked = "fallocate@out:1:run=touch reserved";
    struct Row {
        const char* title;
        std::vector<std::string> args;
        RunOptions options;
        int status = 0;
        std::string err = ""; // the reason, where it is the room's
    };
    const std::string room = "zandrel: out: cannot give back the room reserved past its end: ";
    const Row rows[] = {
        {"written whole", {"in", "out"}, {.faults = asked}},
        {"a write that fails", {"in", "out"}, {.faults = asked + ";write@out:3:EIO"}},
        {"past the file size limit", {"in", "out"}, {.fileSizeLimit = 100000, .faults = asked}},
        {"interrupted", {"in", "out"}, {.faults = asked + ";write@out:3:SIGINT"}, 128 + SIGINT},
        {"text with line ends", {"*d", "wrapped", "out"}, {.faults = asked}},
        {"text rejected half way", {"*d", "rejected", "out"}, {.faults = asked}},
        // A give-back that fails, or a file system that grows the file on
        // the room and then keeps it, is no success.
        {"the give-back refused",
         {"in", "out"},
         {.faults = asked + ";ftruncate@out:1+:EPERM"},
         0,
         room + "Operation not permitted\n"},
        {"the give-back refused, and the close failing after it: one reason",
         {"in", "out"},
         {.faults = asked + ";ftruncate@out:1+:EPERM;close@out:1:EIO"},
         0,
         room + "Operation not permitted\n"},
        {"the file grown on its room, the give-back refused",
         {"in", "out"},
         {.faults = "fallocate@out:1:grow;ftruncate@out:1+:EPERM"},
         0,
         room + "Operation not permitted\n"},
        {"the file grown on its room, the give-back without effect",
         {"in", "out"},
         {.faults = "fallocate@out:1:grow;ftruncate@out:1+:zero"},
         0,
         "zandrel: out: write failed: holds 8388608 bytes, not the 1398104 written\n"},
    };
    for (const Row& row : rows) {
        Clear();
        Write("in", bytes);
        Write("wrapped", wrapped);
        Write("rejected", rejected);
        const RunResult result = Run(row.args, row.options);
        EXPECT_EQ(result.status, row.status) << row.title;
        if (!row.err.empty()) {
            EXPECT_EQ(result.err, row.err) << row.title;
            EXPECT_TRUE(result.out.ends_with(Aborted)) << row.title;
            continue;
        }
        EXPECT_TRUE(std::filesystem::exists(Path("reserved"))) << row.title;
        EXPECT_TRUE(NoRoomPastItsEnd(Path("out"))) << row.title;
    }
    // Room the file system refuses is not asked for again, chunk after
    // chunk: the writes allocate as they go. (A later rule sees only the
    // calls that the rules before it pass by.)
    Clear();
    Write("in", bytes);
    const RunResult refused =
        Run({"in", "out"}, {.faults = "fallocate@out:1:ENOSPC;fallocate@out:1:run=touch again"});
    EXPECT_EQ(refused.out, Banner() + Announcement("in", "out") + Fine);
    EXPECT_EQ(Read("out"), text);
    EXPECT_FALSE(std::filesystem::exists(Path("again")));
    // The room is held while the run writes: the output has blocks before
    // its first byte, where the file system can reserve them; a step, not
    // the whole text.
    Clear();
    Write("in", bytes + bytes + bytes + bytes + bytes + bytes + bytes);
    const int probe = open(Path("probe").c_str(), O_WRONLY | O_CREAT, 0600);
    const bool reserves = probe >= 0 && fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
    close(probe);
    if (reserves) {
        Run({"in", "out"}, {.faults = "write@out:1:run=stat -c %b out > held"});
        const long long held = std::stoll(Read("held")) * 512;
        EXPECT_GE(held, 8 << 20);
        EXPECT_LT(held, 9 << 20);
    }
    // A file system too small for a step: the run writes what it can, and
    // what is left holds no room past its end.
    Clear();
    Write("in", bytes);
    if (geteuid() == 0 && Shell("mkdir small && mount -t tmpfs -o size=1m tmpfs small")) {
        const RunResult result = Run({"in", "small/out"});
        EXPECT_EQ(result.err, "zandrel: small/out: write failed: No space left on device\n");
        EXPECT_TRUE(NoRoomPastItsEnd(Path("small/out")));
        EXPECT_TRUE(Shell("umount small"));
    }
    // Devices and pipes are written where they are, with no room asked.
    Clear();
    Write("in", bytes);
    std::string outputs = "fifo";
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(Shell("(cat fifo > /dev/null &)"));
    if (MakeNode(Path("null"), 1, 3))
        outputs += " null";
    for (const std::string out : {"fifo", "null"}) {
        if (outputs.find(out) == std::string::npos)
            continue;
        const RunResult result = Run({"in", out}, {.faults = "fallocate:1+:run=touch reserved"});
        EXPECT_EQ(result.out, Banner() + Announcement("in", out) + Fine) << out;
        EXPECT_FALSE(std::filesystem::exists(Path("reserved"))) << out;
    }
}

TEST_F(ProgramTest, InputsOfFourGibibytesAndMoreAreNeverCutShort)
{
    // 4 GiB + 3 bytes: a 32-bit size would see 3 bytes and call it fine.
    WriteSparse("huge", (off_t{1} << 32) + 3);
    const RunResult result = Run({"huge", "out"}, {.fileSizeLimit = 1 << 20});
    EXPECT_EQ(result.out, Banner() + Announcement("huge", "out") + Aborted);
    EXPECT_EQ(result.err, "zandrel: out: write failed: File too large\n");
    EXPECT_EQ(Read("out"), std::string(std::size_t{1} << 20, 'A'));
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
        // The URL-safe alphabet, with its padding and without, as web
        // tokens and file-safe names carry it.
        for (const bool padded : {true, false}) {
            std::string text = Read("in.qx");
            for (char& c : text)
                c = c == '+' ? '-' : c == '/' ? '_' : c;
            if (!padded)
                text.erase(text.find_last_not_of('=') + 1);
            Write("url", text);
            const RunResult url = Run({"*d", "url", "fromurl"});
            ASSERT_EQ(url.out, Banner() + Announcement("url", "fromurl", "decode") + Fine) << size;
            ASSERT_EQ(Read("fromurl"), Read("in")) << size;
        }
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
            ASSERT_TRUE(Shell(command + " | " + ends + " > text"));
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
        {"Zm9=", "", "byte 2: non-zero bits after the last byte (corrupted or truncated data)"},
        {"Zm9vY===", "foo", "byte 5: padding \"=\" too early in its group"},
        // A text that turns from one alphabet to the other, across the
        // chunk boundary, refused where the second begins.
        {"+" + std::string(955, 'A') + "\n\n\nZ-9v", "\xf8" + std::string(716, '\0'),
         "byte 960: mixed alphabets: \"-\" of the URL-safe alphabet after \"+\" of the "
         "standard one at byte 0"},
        {"Zm9v_w==\nZm+v", "foo\xff", "byte 9: data after padding"},
        {"Zm9v_wZm+v",
         "foo\xff\x06"
         "f",
         "byte 8: mixed alphabets: \"+\" of the standard alphabet after "
         "\"_\" of the URL-safe one at byte 4"},
        // Texts of other tools, refused at their first byte that is no
        // Base64, with what they plainly are.
        {"\xEF\xBB\xBFZm9v", "", "byte 0: invalid byte 0xEF (a UTF-8 byte order mark)"},
        {std::string("\xFF\xFEZ\0m\09\0v\0", 10), "",
         "byte 0: invalid byte 0xFF (a UTF-16 byte order mark)"},
        {std::string("Z\0m\09\0v\0", 8), "", "byte 1: invalid byte 0x00 (UTF-16 text)"},
        {"-----BEGIN CERTIFICATE-----\nMIIBszCCAV2gAwIBAgIU\n-----END CERTIFICATE-----\n", "",
         "byte 0: invalid byte 0x2D (an armour line: -----BEGIN CERTIFICATE-----)"},
        {"data:application/octet-stream;base64,Zm9v", "u\xabZ",
         "byte 4: invalid byte 0x3A (a data: URI; its Base64 text follows \"base64,\")"},
        {"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nZm9v",
         "\n\x89\xedz{~O*^",
         "byte 12: invalid byte 0x3A (a MIME header line; the Base64 text "
         "follows the first empty line)"},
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

TEST_F(ProgramTest, ProgressShowsOnATerminalOnlyAndIsClearedBeforeTheVerdict)
{
    if (!HavePseudoTerminal())
        GTEST_SKIP() << "no pseudo-terminal here (is devpts mounted?)";
    // A sparse input large enough for a progress line: 76800 chunks (70.3
    // MiB), the clock looked at every 1024 and 40 ms on at each look: a
    // redraw at every third look (100 ms at least between two), 0.9375 MiB
    // and 4% more each time, at 23.4375 MiB/s.
    const off_t total = off_t{76800} * 960;
    WriteSparse("big", total);
    const std::string clock = ClockAt("2025-01-15 12:00:00", 0.04);
    const std::vector<std::string> draws = {
        "  0%  0.0 of 70.3 MiB  0.0 MiB/s",   "  4%  2.8 of 70.3 MiB  23.4 MiB/s",
        "  8%  5.6 of 70.3 MiB  23.4 MiB/s",  " 12%  8.4 of 70.3 MiB  23.4 MiB/s",
        " 16%  11.2 of 70.3 MiB  23.4 MiB/s", " 20%  14.1 of 70.3 MiB  23.4 MiB/s",
        " 24%  16.9 of 70.3 MiB  23.4 MiB/s", " 28%  19.7 of 70.3 MiB  23.4 MiB/s",
        " 32%  22.5 of 70.3 MiB  23.4 MiB/s", " 36%  25.3 of 70.3 MiB  23.4 MiB/s",
        " 40%  28.1 of 70.3 MiB  23.4 MiB/s", " 44%  30.9 of 70.3 MiB  23.4 MiB/s",
        " 48%  33.8 of 70.3 MiB  23.4 MiB/s", " 52%  36.6 of 70.3 MiB  23.4 MiB/s",
        " 56%  39.4 of 70.3 MiB  23.4 MiB/s", " 60%  42.2 of 70.3 MiB  23.4 MiB/s",
        " 64%  45.0 of 70.3 MiB  23.4 MiB/s", " 68%  47.8 of 70.3 MiB  23.4 MiB/s",
        " 72%  50.6 of 70.3 MiB  23.4 MiB/s", " 76%  53.4 of 70.3 MiB  23.4 MiB/s",
        " 80%  56.2 of 70.3 MiB  23.4 MiB/s", " 84%  59.1 of 70.3 MiB  23.4 MiB/s",
        " 88%  61.9 of 70.3 MiB  23.4 MiB/s", " 92%  64.7 of 70.3 MiB  23.4 MiB/s",
        " 96%  67.5 of 70.3 MiB  23.4 MiB/s", "100%  70.3 of 70.3 MiB  23.4 MiB/s",
    };
    struct Row {
        const char* title;
        unsigned short columns; // 0: the terminal does not say
        std::string faults;
        std::size_t resizedAt; // the draw from which the terminal is 20 wide
        std::size_t drawn;     // lines drawn
        bool erased;           // once, before the verdict
        std::string reason;
    };
    const std::size_t all = draws.size();
    const Row rows[] = {
        {"a terminal of no width", 0, "", all, all, true},
        // Never wrapped: 30 columns, and from the sixth line on 20, as the
        // terminal is resized while the fifth is written.
        {"a narrow terminal, resized", 30, "write@2:5:run=stty cols 20 <&2", 5, all, true},
        {"a terminal that stops taking the line", 0, "write@2:2:EIO", all, 1, false},
        {"a run that fails after the second line", 0, "write@out:4000:ENOSPC", all, 2, true,
         "zandrel: out: write failed: No space left on device\n"},
        {"a run interrupted after the second line", 0, "write@out:4000:SIGINT", all, 2, true,
         "zandrel: big: conversion stopped: interrupted\n"},
    };
    for (const Row& row : rows) {
        const RunResult watched = Run(
            {"big", "out"},
            {.stderrTerminal = true, .columns = row.columns, .faults = row.faults, .clock = clock});
        EXPECT_EQ(watched.out,
                  Banner() + Announcement("big", "out") + (row.reason.empty() ? Fine : Aborted))
            << row.title;
        std::string expected;
        for (std::size_t i = 0; i < row.drawn; ++i) {
            const std::size_t columns = i >= row.resizedAt ? 20 : row.columns;
            expected += "\r" + draws[i].substr(0, columns == 0 ? std::string::npos : columns - 1) +
                        "\033[K";
        }
        if (row.erased)
            expected += "\r\033[K";
        EXPECT_EQ(watched.err, expected + row.reason) << row.title;
        std::filesystem::remove(Path("out"));
    }
}

TEST_F(ProgramTest, ProgressFrom64MiBOnATerminalOnly)
{
    WriteSparse("big", off_t{64} << 20);
    const RunResult unwatched = Run({"big", "out"});
    EXPECT_EQ(unwatched.out, Banner() + Announcement("big", "out") + Fine);
    EXPECT_EQ(unwatched.err, "");
    if (!HavePseudoTerminal())
        GTEST_SKIP() << "rows on a terminal not run: no pseudo-terminal here";
    EXPECT_EQ(Run({"big", "watched"}, {.stderrTerminal = true}).err.substr(0, 6), "\r  0% ");
    // Smaller inputs finish too soon to need one.
    WriteSparse("small", (off_t{64} << 20) - 1);
    EXPECT_EQ(Run({"small"}, {.stderrTerminal = true}).err, "");
}

} // namespace
