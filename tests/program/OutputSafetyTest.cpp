// The output is the run's own: never a file someone else put at its name,
// never a device renamed away, never two runs in one file.
#include "Harness.h"
#include "RandomBytes.h"
#include "ReferenceBase64.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <poll.h>
#include <set>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

struct AtOnce {
    const char* title;
    std::string faults;
    int runs;
};

void PrintTo(const AtOnce& row, std::ostream* out)
{
    *out << row.title;
}

// One row a test, so that each is scheduled and timed on its own.
class RunsAtOnce : public ProgramTest, public ::testing::WithParamInterface<AtOnce> {};

TEST_P(RunsAtOnce, OnOneOutputNeverMixOrLoseTheirTexts)
{
    const AtOnce& row = GetParam();
    // Sanitizers look at memory, which runs at once do not share, and an
    // emulator runs each round many times slower: the race itself is the
    // plain native build's to find, with all 100 rounds.
#ifdef __SANITIZE_ADDRESS__
    const int Rounds = 10;
#else
    const int Rounds = Emulated() ? 10 : 100;
#endif
    std::vector<std::string> texts;
    for (int run = 0; run < row.runs; ++run) {
        const std::string bytes = RandomBytes(65536, 21 + run);
        texts.push_back(ReferenceEncode(bytes));
        Write("in" + std::to_string(run), bytes);
    }
    int fine = 0;
    for (int round = 0; round < Rounds; ++round) {
        for (const std::string& name : Files())
            if (!name.starts_with("in"))
                std::filesystem::remove(Path(name));
        Write("out", "old");
        std::vector<Started> started;
        started.reserve(row.runs);
        for (int run = 0; run < row.runs; ++run)
            started.push_back(Start({"in" + std::to_string(run), "out"}, {.faults = row.faults}));
        std::vector<RunResult> results;
        results.reserve(started.size());
        for (const Started& run : started)
            results.push_back(Wait(run));
        std::set<std::string> contents;
        for (const std::string& name : Files())
            if (!name.starts_with("in"))
                contents.insert(Read(name));
        // Every file is whole: the old output, or one run's whole text.
        for (const std::string& content : contents)
            ASSERT_TRUE(content == "old" ||
                        std::find(texts.begin(), texts.end(), content) != texts.end())
                << "round " << round << ": a file of " << content.size() << " bytes";
        ASSERT_TRUE(contents.count("old")) << "round " << round << ": the old output is lost";
        for (int run = 0; run < row.runs; ++run) {
            if (!results[run].out.ends_with(Fine))
                continue;
            ++fine;
            ASSERT_TRUE(contents.count(texts[run]))
                << "round " << round << ": run " << run << " said fine";
        }
    }
    // Of runs at once, the first to create the output cannot fail:
    // whatever the timing, every round has a run that says so.
    EXPECT_GE(fine, Rounds);
}

INSTANTIATE_TEST_SUITE_P(ProgramTest, RunsAtOnce,
                         ::testing::Values(AtOnce{"two runs", "", 2},
                                           // A file system that cannot refuse to replace in a
                                           // rename, each of whose renames takes a while, as a
                                           // network's would.
                                           AtOnce{"four runs, without no-replace renames",
                                                  "renameat2:1+:EINVAL;renameat:1+:pause=1", 4}),
                         [](const ::testing::TestParamInfo<AtOnce>& info) {
                             return TestName(info.param.title);
                         });

TEST_F(ProgramTest, ANamePlantedAfterTheBackupIsNeverUsed)
{
    struct Row {
        const char* title;
        std::function<void()> plant; // called once "out" has been renamed aside
        std::string out;             // what "out" holds afterwards
    };
    const Row rows[] = {
        {"a link to another file", [this] { ASSERT_EQ(symlink("victim", Path("out").c_str()), 0); },
         "victim"},
        {"a plain file", [this] { Write("out", "planted"); }, "planted"},
    };
    for (const Row& row : rows) {
        Clear();
        Write("in", "foo");
        Write("out", "old");
        Write("victim", "victim");
        RunOptions options;
        options.whileHeld = [&](const Started& started) {
            // The program waits on its first announcement line, after the backup.
            WaitFor(started, [&] { return !std::filesystem::exists(Path("out")); });
            row.plant();
        };
        const RunResult result = Run({"in", "out"}, options);
        EXPECT_EQ(result.out, Banner() + Announcement("in", "out")) << row.title;
        EXPECT_EQ(result.err, "zandrel: out: cannot create: File exists\n") << row.title;
        EXPECT_EQ(Read("victim"), "victim") << row.title;
        EXPECT_EQ(Read("out"), row.out) << row.title;
        const std::vector<std::string> files = Files();
        ASSERT_EQ(files.size(), 4u) << row.title;
        EXPECT_EQ(Read(files[2]), "old") << row.title; // out.<serial>
    }
}

TEST_F(ProgramTest, ALinkToADescriptorIsWrittenThroughNotMoved)
{
    // Like /dev/stdout: written through to a pipe, never over a plain file.
    if (Emulated())
        GTEST_SKIP() << "under qemu -L the program's root is the emulator's prefix, with no /proc";
    Write("in", "foo");
    ASSERT_EQ(symlink("/proc/self/fd/1", Path("stdout").c_str()), 0);
    const RunResult piped = Run({"in", "stdout"});
    EXPECT_EQ(piped.out, Banner() + Announcement("in", "stdout") + "Zm9v" + Fine);
    EXPECT_EQ(piped.err, "");
    const RunResult redirected = Run({"in", "stdout"}, {.output = RunOptions::Stdout::File});
    EXPECT_EQ(redirected.out, Banner() + Announcement("in", "stdout"));
    EXPECT_EQ(redirected.err, "zandrel: stdout: cannot write in place: not a device or pipe\n");
    // What the descriptor is open to cannot be looked at (the second look
    // at "1", and its status, after the link's own): never taken for a file
    // to move aside.
    for (const char* faults : {"look@=1:2:EIO", "fstat@=1:2:EIO"}) {
        const RunResult unseen = Run({"in", "stdout"}, {.faults = faults});
        EXPECT_EQ(unseen.out, Banner() + Announcement("in", "stdout")) << faults;
        EXPECT_EQ(unseen.err, "zandrel: stdout: cannot open: Input/output error\n") << faults;
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"in", "stdout"}));
}

TEST_F(ProgramTest, DevicesAndPipesAsOutputAreWrittenInPlace)
{
    Write("in.qx", "Zm9vYmFy");
    if (!MakeNode(Path("null"), 1, 3))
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

    // A reader that takes everything, waited for past a signal that is no
    // interrupt.
    ASSERT_TRUE(Shell("(cat fifo > received; touch read) &"));
    const RunResult whole = Run({"in", "fifo"}, {.faults = "open@fifo:1:EINTR"});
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

TEST_F(ProgramTest, ACreatedOutputIsNeverMoreReadableThanItsInput)
{
    struct Row {
        mode_t input;
        mode_t umask;
        mode_t output;
    };
    const Row rows[] = {
        {0600, 022, 0600}, {0640, 022, 0640}, {0644, 022, 0644}, {0664, 002, 0664},
        {0666, 077, 0600}, {0755, 022, 0644}, {0400, 022, 0400}, {04755, 0, 0644},
    };
    for (const Row& row : rows) {
        Clear();
        Write("in", "foo");
        ASSERT_EQ(chmod(Path("in").c_str(), row.input), 0);
        EXPECT_EQ(Run({"in"}, {.umask = row.umask}).out,
                  Banner() + Announcement("in", "in.qx") + Fine);
        // Decoding keeps to the text's permissions in the same way.
        EXPECT_EQ(Run({"*d", "in.qx", "back"}, {.umask = row.umask}).out,
                  Banner() + Announcement("in.qx", "back", "decode") + Fine);
        for (const char* name : {"in.qx", "back"}) {
            struct stat status {};
            ASSERT_EQ(stat(Path(name).c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, row.output)
                << name << " of an input of mode " << std::oct << row.input;
        }
    }
}

// As root: another user is needed, and a sticky folder that everyone may
// write to, as /tmp is.
class SharedFolderTest : public ProgramTest {
  protected:
    static constexpr uid_t Other = 64011; // owns what is planted
    static constexpr uid_t User = 64012;  // runs zandrel in some rows
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, to act as other users";
        ProgramTest::SetUp();
        if (!MakeNode(Path("null"), 1, 3))
            GTEST_SKIP() << "cannot make a device node here (mknod needs CAP_MKNOD)";
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0); // the other users reach their files
    }

    // out, one's own link, leads through links l1 to l39 outside the shared
    // folder s to another user's pipe in it.
    void MakeChainToAPlantedPipe(const std::string& out) const
    {
        ASSERT_EQ(mkfifo(Path("s/fifo").c_str(), 0666), 0);
        ASSERT_EQ(lchown(Path("s/fifo").c_str(), Other, Other), 0);
        ASSERT_EQ(symlink("s/fifo", Path("l39").c_str()), 0);
        for (int link = 38; link >= 1; --link)
            ASSERT_EQ(symlink(("l" + std::to_string(link + 1)).c_str(),
                              Path("l" + std::to_string(link)).c_str()),
                      0);
        ASSERT_EQ(symlink("../l1", out.c_str()), 0);
    }
};

TEST_F(SharedFolderTest, WhatAnotherUserPutThereIsNeitherWrittenNorFollowed)
{
    const std::string refused =
        "zandrel: s/out: cannot write in place: belongs to another user in a shared folder\n";
    struct Row {
        const char* title;
        const char* kind; // what stands at s/out: "fifo", "null" or a link's target
        uid_t owner;      // of s/out
        uid_t folderOwner;
        mode_t folderMode;
        uid_t runner; // 0: root
        bool allowed;
    };
    const Row rows[] = {
        {"another user's pipe", "fifo", Other, 0, 01777, 0, false},
        {"another user's pipe, for a user", "fifo", Other, 0, 01777, User, false},
        {"another user's device", "null", Other, 0, 01777, 0, false},
        {"another user's link to a device", "../null", Other, 0, 01777, 0, false},
        {"another user's link to a descriptor", "/proc/self/fd/1", Other, 0, 01777, 0, false},
        {"another user's pipe at the end of 40 links, as many as the kernel follows", "chain", 0, 0,
         01777, 0, false},
        {"one's own device", "null", 0, 0, 01777, 0, true},
        {"a user's own device", "null", User, 0, 01777, User, true},
        {"a user's own link to a device", "../null", User, 0, 01777, User, true},
        {"the folder owner's device", "null", Other, Other, 01777, 0, true},
        {"a folder that is not sticky", "null", Other, 0, 0777, 0, true},
        {"a sticky folder only its owner writes to", "null", Other, 0, 01755, 0, true},
    };
    for (const Row& row : rows) {
        Clear();
        ASSERT_TRUE(MakeNode(Path("null"), 1, 3));
        Write("in", "foo");
        ASSERT_EQ(chmod(Path("in").c_str(), 0644), 0);
        ASSERT_EQ(mkdir(Path("s").c_str(), 0700), 0);
        const std::string out = Path("s/out");
        const std::string kind = row.kind;
        if (kind == "fifo")
            ASSERT_EQ(mkfifo(out.c_str(), 0666), 0);
        else if (kind == "null")
            ASSERT_TRUE(MakeNode(out, 1, 3));
        else if (kind == "chain")
            ASSERT_NO_FATAL_FAILURE(MakeChainToAPlantedPipe(out));
        else
            ASSERT_EQ(symlink(row.kind, out.c_str()), 0);
        ASSERT_EQ(lchown(out.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(chown(Path("s").c_str(), row.folderOwner, row.folderOwner), 0);
        ASSERT_EQ(chmod(Path("s").c_str(), row.folderMode), 0);
        // Were a refused pipe opened, the run would wait for a reader until
        // the harness's limit. The folder's name is one letter: the folder
        // of "s/out" is found by the slash at 1.
        const RunResult result = Run({"in", "s/out"}, {.user = row.runner});
        EXPECT_EQ(result.status, 0) << row.title;
        EXPECT_EQ(result.out, Banner() + Announcement("in", "s/out") + (row.allowed ? Fine : ""))
            << row.title;
        EXPECT_EQ(result.err, row.allowed ? "" : refused) << row.title;
        struct stat status {};
        EXPECT_EQ(lstat(out.c_str(), &status), 0) << row.title << ": never moved";
    }
}

TEST_F(SharedFolderTest, NoLinkOfAnotherUserIsFollowedAnywhereInTheName)
{
    // s is shared; o is another user's folder with a pipe that user reads,
    // r is root's, with a file that must stay where it is.
    const std::string deep = "deep/" + [] {
        std::string folders;
        for (int level = 0; level < 18; ++level)
            folders += std::string(200, 'd') + "/";
        return folders;
    }();
    struct Row {
        const char* title;
        std::string out;
        std::string faults;
        std::string err; // after "zandrel: OUT: "
    };
    const std::string followed = "cannot follow a link: belongs to another user in a shared folder";
    const std::string written = "cannot write in place: belongs to another user in a shared folder";
    const Row rows[] = {
        {"another user's link used as a folder, to that user's pipe", "s/build/out", "", followed},
        {"another user's link used as a folder, to root's file", "s/b2/passwd", "", followed},
        {"one's own link to another user's link used as a folder", "mine/out", "", followed},
        // Folder and target joined by name are longer than PATH_MAX.
        {"a link with a long way to another user's pipe", deep + "link", "", written},
        // Gone when looked at, back when created: the create refuses it.
        {"another user's pipe that vanishes while it is looked at", "s/fifo", "look@fifo:1:ENOENT",
         "cannot create: File exists"},
        // Root's own pipe, but the folder cannot be examined: refused.
        {"a pipe in a folder that cannot be examined", "s/mine", "fstat@s:2:EIO", written},
    };
    for (const Row& row : rows) {
        Clear();
        Write("in", "secret");
        ASSERT_EQ(mkdir(Path("s").c_str(), 01777), 0);
        ASSERT_EQ(chmod(Path("s").c_str(), 01777), 0);
        ASSERT_EQ(mkdir(Path("o").c_str(), 0755), 0);
        ASSERT_EQ(mkfifo(Path("o/out").c_str(), 0666), 0);
        ASSERT_EQ(mkfifo(Path("s/fifo").c_str(), 0666), 0);
        ASSERT_EQ(mkfifo(Path("s/mine").c_str(), 0666), 0);
        ASSERT_EQ(mkdir(Path("r").c_str(), 0755), 0);
        Write("r/passwd", "root's");
        ASSERT_EQ(symlink("../o", Path("s/build").c_str()), 0);
        ASSERT_EQ(symlink("../r", Path("s/b2").c_str()), 0);
        ASSERT_EQ(symlink("s/build", Path("mine").c_str()), 0);
        ASSERT_TRUE(std::filesystem::create_directories(Path(deep)));
        std::string target;
        for (int step = 0; step < 300; ++step)
            target += "./";
        for (int up = 0; up < 19; ++up)
            target += "../";
        ASSERT_EQ(symlink((target + "s/fifo").c_str(), Path(deep + "link").c_str()), 0);
        for (const char* name : {"o", "o/out", "s/fifo", "s/build", "s/b2"})
            ASSERT_EQ(lchown(Path(name).c_str(), Other, Other), 0) << name;
        // Were a pipe opened, the run would wait for its reader until the
        // harness's limit.
        const RunResult result = Run({"in", row.out}, {.faults = row.faults});
        EXPECT_EQ(result.out, Banner() + Announcement("in", row.out)) << row.title;
        EXPECT_EQ(result.err, "zandrel: " + row.out + ": " + row.err + "\n") << row.title;
        EXPECT_EQ(Read("r/passwd"), "root's") << row.title;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("r")), {}), 1)
            << row.title;
    }
}

TEST_F(SharedFolderTest, ABareNameInASharedWorkingFolderIsJudgedToo)
{
    Write("in", "secret");
    ASSERT_EQ(mkfifo(Path("out").c_str(), 0666), 0);
    ASSERT_EQ(lchown(Path("out").c_str(), Other, Other), 0);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const RunResult result = Run({"in", "out"});
    EXPECT_EQ(result.out, Banner() + Announcement("in", "out"));
    EXPECT_EQ(result.err,
              "zandrel: out: cannot write in place: belongs to another user in a shared folder\n");
}

TEST_F(SharedFolderTest, NeitherAFolderNorAGroupWidensWhoMayReachTheOutput)
{
    constexpr gid_t Team = 64013;
    struct Row {
        const char* title;
        uid_t inputOwner;
        gid_t inputGroup;
        mode_t input;
        uid_t runner;
        const char* folder; // "team": setgid, of group Team; "own": the runner's
        gid_t group;        // of the output
        mode_t output;
    };
    const Row rows[] = {
        // The folder would give the output its group, whose members may
        // not read the input.
        {"a user's private input", User, User, 0640, User, "team", User, 0640},
        {"root's", 0, 0, 0640, 0, "team", 0, 0640},
        // The input's group cannot be the output's: the output's group and
        // everyone get no more than the input gives both its group and
        // everyone, as either may hold people of the input's group.
        {"another's input, open to its group", 0, 0, 0664, User, "team", Team, 0644},
        {"another's input, closed to its group", Other, Team, 0604, User, "own", User, 0600},
        {"another's input, closed to its group, in a team folder", Other, Other, 0604, User, "team",
         Team, 0600},
    };
    for (const Row& row : rows) {
        Clear();
        for (const char* folder : {"team", "own"})
            ASSERT_EQ(mkdir(Path(folder).c_str(), 0755), 0);
        ASSERT_EQ(chown(Path("team").c_str(), 0, Team), 0);
        ASSERT_EQ(chmod(Path("team").c_str(), 02777), 0);
        ASSERT_EQ(chown(Path("own").c_str(), row.runner, row.runner), 0);
        Write("in", "foo");
        ASSERT_EQ(chown(Path("in").c_str(), row.inputOwner, row.inputGroup), 0);
        ASSERT_EQ(chmod(Path("in").c_str(), row.input), 0);
        const std::string out = std::string(row.folder) + "/out";
        const RunResult result = Run({"in", out}, {.user = row.runner});
        EXPECT_EQ(result.out, Banner() + Announcement("in", out) + Fine) << row.title;
        struct stat status {};
        ASSERT_EQ(stat(Path(out).c_str(), &status), 0) << row.title;
        EXPECT_EQ(status.st_mode & 07777, row.output) << row.title;
        EXPECT_EQ(status.st_gid, row.group) << row.title;
    }
}

// The access ACL of path, empty when it has none.
std::string AccessAcl(const std::string& path)
{
    char acl[1024];
    const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
    return size > 0 ? std::string(acl, static_cast<std::size_t>(size)) : std::string();
}

TEST_F(SharedFolderTest, AnAclCarriesOverAndAFoldersDefaultAclDoesNot)
{
    if (!HaveTool("setfacl"))
        GTEST_SKIP() << "setfacl not found (Debian: acl)";
    struct Row {
        const char* title;
        std::string inputAcl;  // setfacl -m, or none
        std::string folderAcl; // setfacl -d -m, or none
        uid_t inputOwner;      // and group
        uid_t runner;
        mode_t output;
        bool carried; // the input's ACL, or none
    };
    const std::string other = std::to_string(Other);
    const Row rows[] = {
        // Readable by everyone but one user, who must not read the output.
        {"an input that denies a user", "u:" + other + ":---", "", 0, 0, 0644, true},
        // The folder would let a user read and write what is created in it.
        {"a folder that grants a user", "", "u:" + other + ":rw", 0, 0, 0640, false},
        // Its group may not read it, but the output's group is another, to
        // which the ACL's entry for the owning group would pass.
        {"another's input that denies its group, to a user who cannot give that group",
         "u:" + other + ":rw,g::-,m::r", "", Other, User, 0600, false},
        // Neither the input's ACL nor the folder's passes to that output.
        {"the same in a folder that grants a user", "u:" + other + ":rw,g::-,m::r",
         "u:" + other + ":rw", Other, User, 0600, false},
    };
    for (const Row& row : rows) {
        Clear();
        ASSERT_EQ(mkdir(Path("f").c_str(), 0755), 0);
        ASSERT_EQ(chown(Path("f").c_str(), row.runner, row.runner), 0);
        Write("in", "foo");
        ASSERT_EQ(chown(Path("in").c_str(), row.inputOwner, row.inputOwner), 0);
        ASSERT_EQ(chmod(Path("in").c_str(), row.inputAcl.empty() ? 0640 : 0644), 0);
        if (!row.inputAcl.empty() && !Shell("setfacl -m " + row.inputAcl + " in"))
            GTEST_SKIP() << "this file system has no ACLs";
        if (!row.folderAcl.empty() && !Shell("setfacl -d -m " + row.folderAcl + " f"))
            GTEST_SKIP() << "this file system has no ACLs";
        const std::string acl = row.carried ? AccessAcl(Path("in")) : "";
        for (const auto& args : {std::vector<std::string>{"in", "f/out"},
                                 std::vector<std::string>{"*d", "f/out", "f/back"}}) {
            const std::string out = args.back();
            EXPECT_EQ(Run(args, {.user = row.runner}).out.substr(0, Banner().size()), Banner());
            struct stat status {};
            ASSERT_EQ(stat(Path(out).c_str(), &status), 0) << row.title << " " << out;
            EXPECT_EQ(status.st_mode & 07777, row.output) << row.title << " " << out;
            EXPECT_EQ(AccessAcl(Path(out)), acl) << row.title << " " << out;
        }
    }
}

TEST_F(ProgramTest, AnOutputWhoseAccessCannotBeSetStaysPrivate)
{
    // The input's ACL cannot be read, the output's inherited one cannot be
    // dropped, or its mode cannot be set: it stays as it was created.
    for (const char* faults :
         {"fgetxattr@in:1:EIO", "fremovexattr@out:1:EIO", "fchmod@out:1:EIO"}) {
        Clear();
        Write("in", "foo");
        ASSERT_EQ(chmod(Path("in").c_str(), 0644), 0);
        const RunResult result = Run({"in", "out"}, {.faults = faults});
        EXPECT_EQ(result.out, Banner() + Announcement("in", "out") + Fine) << faults;
        struct stat status {};
        ASSERT_EQ(stat(Path("out").c_str(), &status), 0) << faults;
        EXPECT_EQ(status.st_mode & 07777, 0600u) << faults;
    }
}

TEST_F(ProgramTest, APipeAsInputIsNeverOpened)
{
    // Its open would let go a writer that waits on it, to write into a pipe
    // that nobody reads. The fault shim tells of any pipe opened for reading.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const RunResult result = Run({"fifo", "out"}, {.faults = "open@fifo:1+:run=touch opened"});
    EXPECT_EQ(result.out, Banner() + Announcement("fifo", "out"));
    EXPECT_EQ(result.err, "zandrel: fifo: has no size (not a plain file)\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"fifo"});
}

TEST_F(ProgramTest, AnInputSwappedForAPipeWhileItIsLookedAtIsNeverOpened)
{
    // Another process exchanges the names of the input and a pipe over and
    // over, as anyone who may write to the input's folder can. Each run
    // converts the file or refuses the pipe by what it looked at; none opens
    // the pipe (the fault shim would tell of it).
    Write("in", "foo");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const std::string in = Path("in");
    const std::string fifo = Path("fifo");
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        for (;;)
            renameat2(AT_FDCWD, in.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
    }
    const std::string refused = "zandrel: in: has no size (not a plain file)\n";
    // As many runs as five seconds take, up to a hundred: the swapper takes
    // a processor of its own, and a sanitizer or an emulator slows each run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int run = 0; run < 100 && std::chrono::steady_clock::now() < end; ++run) {
        const RunResult result = Run({"in", "out"});
        if (result.err == refused) {
            EXPECT_EQ(result.out, Banner() + Announcement("in", "out")) << run;
        } else {
            EXPECT_EQ(result.err, "") << run;
            EXPECT_EQ(result.out, Banner() + Announcement("in", "out") + Fine) << run;
            EXPECT_EQ(Read("out"), "Zm9v") << run;
        }
        std::filesystem::remove(Path("out"));
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
}

TEST_F(ProgramTest, ATerminalIsWrittenAsOutputButNeverOpenedAsInput)
{
    if (!HavePseudoTerminal())
        GTEST_SKIP() << "no pseudo-terminal here (is devpts mounted?)";
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // A link, not a node: a terminal opens only from its own file system.
    ASSERT_EQ(symlink(ptsname(master), Path("tty").c_str()), 0);
    Write("in", "foo");
    // Alone in its session, the run must not take the terminal it writes
    // to as its controlling terminal, nor open it without O_NOCTTY (the
    // fault shim tells of both). Under qemu -L the program's root is the
    // emulator's prefix, where the link's /dev is not.
    if (!Emulated()) {
        const RunResult written = Run({"in", "tty"}, {.newSession = true});
        EXPECT_EQ(written.out, Banner() + Announcement("in", "tty") + Fine);
        EXPECT_EQ(written.err, "");
        pollfd ready{master, POLLIN, 0};
        char text[16] = {};
        ASSERT_EQ(poll(&ready, 1, 0), 1);
        EXPECT_EQ(read(master, text, sizeof text), 4);
        EXPECT_STREQ(text, "Zm9v");
    }

    // As input it is refused from its name: an open could make it the
    // controlling terminal of a program alone in its session, or take what
    // someone types.
    const RunResult read =
        Run({"tty", "out"}, {.faults = "open@tty:1:run=touch opened", .newSession = true});
    EXPECT_EQ(read.out, Banner() + Announcement("tty", "out"));
    EXPECT_EQ(read.err, "zandrel: tty: has no size (not a plain file)\n");
    EXPECT_FALSE(std::filesystem::exists(Path("opened")));
    close(master);
}

} // namespace
