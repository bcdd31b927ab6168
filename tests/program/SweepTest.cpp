// Every call the program makes, failed in turn: the first of a kind, then
// the second, and so on until a run no longer reaches it. Whatever fails,
// a run keeps its promises: one verdict or none, one reason, nothing left
// open, the input as it was, the earlier output whole, nothing else made.
#include "Harness.h"
#include "RandomBytes.h"
#include "ReferenceBase64.h"

#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Scenario {
    const char* title;
    bool decode;
    std::string earlier; // an earlier output to keep: "file", "folder" or ""
    std::string faults;  // besides the one swept
    bool fine = true;    // how a run ends without the one swept
    bool acl = false;    // an input with an ACL, which the output takes
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.title;
}

// Lines of text, each with its line end.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

// Without no-replace renames, the backup name is taken first (an empty
// file, or folder), and given back when the rename onto it fails.
const std::string NoReplace = "renameat2:1+:EINVAL;";

const Scenario Scenarios[] = {
    {"encode", false, "", ""},
    {"encode over an earlier output", false, "file", ""},
    {"decode", true, "", ""},
    {"decode over an earlier output", true, "file", ""},
    {"encode without no-replace renames", false, "file", NoReplace},
    {"encode over a folder without no-replace renames", false, "folder", NoReplace},
    {"a failed move aside without no-replace renames", false, "file", NoReplace + "renameat:1:EIO;",
     false},
    {"encode an input with an ACL", false, "", "", true, true},
};

// The output's writes apart from those of standard output, whose failure
// ends a run with status 1, and standard error's, which carry the reason
// itself. Calls no run here reaches (ioctl: devices and terminals; stat:
// the root folder) fail nothing.
const char* const Calls[] = {
    "open",       "look",      "read",         "write@out", "write@1",   "write@2", "close",
    "fstat",      "fstatat",   "fstatfs",      "fcntl",     "lseek",     "ioctl",   "stat",
    "readlinkat", "renameat2", "renameat",     "mkdirat",   "unlinkat",  "fchmod",  "fchown",
    "fgetxattr",  "fsetxattr", "fremovexattr", "fallocate", "ftruncate",
};

// No run makes this many calls of one kind: a kind that gets there is not
// swept to its end, and fails the test.
constexpr int MostCalls = 100;

// One scenario a test, so that each is scheduled and timed on its own.
class Sweep : public ProgramTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Sweep, EveryFailingCallKeepsTheRunsPromises)
{
    const Scenario& scenario = GetParam();
    if (scenario.acl && (geteuid() != 0 || !HaveTool("setfacl")))
        GTEST_SKIP() << "needs root and setfacl (Debian: acl), for an input with an ACL";
    const std::string bytes = RandomBytes(2000, 31);
    const std::string text = ReferenceEncode(bytes);
    // The output's name passes a link, so that the walk follows one.
    const std::string out = "here/out";
    const std::vector<std::string> args = scenario.decode
                                              ? std::vector<std::string>{"*d", "in", out}
                                              : std::vector<std::string>{"in", out};
    const std::string input = scenario.decode ? text : bytes;
    const std::string converted = scenario.decode ? bytes : text;
    const std::string announced =
        Banner() + Announcement("in", out, scenario.decode ? "decode" : "encode");
    std::string failed;
    for (const std::string call : Calls) {
        int reached = 0;
        for (int n = 1; n <= MostCalls; ++n) {
            Clear();
            Write("in", input);
            // The input's group, which the output then takes, is not the
            // runner's own: its owner calls too.
            if (geteuid() == 0) {
                ASSERT_EQ(chown(Path("in").c_str(), static_cast<uid_t>(-1), 1), 0);
            }
            if (scenario.acl && !Shell("setfacl -m u:65534:r in 2> /dev/null"))
                GTEST_SKIP() << "this file system has no ACLs";
            ASSERT_EQ(symlink(".", Path("here").c_str()), 0);
            if (scenario.earlier == "file") {
                Write("out", "old");
            } else if (!scenario.earlier.empty()) {
                ASSERT_EQ(mkdir(Path("out").c_str(), 0700), 0);
            }
            const std::string rule = call + ":" + std::to_string(n) + ":EIO+run=touch reached";
            const RunResult result = Run(args, {.faults = scenario.faults + rule});
            const std::string title = std::string(scenario.title) + ", " + rule;
            if (!std::filesystem::remove(Path("reached"))) {
                // Not reached: a run like any other.
                EXPECT_EQ(result.out, announced + (scenario.fine ? Fine : Aborted)) << title;
                EXPECT_EQ(Lines(result.err).size(), scenario.fine ? 0u : 1u) << title;
                break;
            }
            ++reached;
            const bool console = call == "write@1";
            EXPECT_EQ(result.status, console ? 1 : 0) << title;
            if (console) {
                EXPECT_TRUE((announced + Aborted).starts_with(result.out) ||
                            (announced + Fine).starts_with(result.out))
                    << title << ": " << result.out;
            } else {
                EXPECT_TRUE(result.out == announced || result.out == announced + Fine ||
                            result.out == announced + Aborted)
                    << title << ": " << result.out;
            }
            // One reason for a run that stops short (unless it could not
            // be written), none for one that does not; no word of the
            // fault shim (a descriptor left open, say), but where a
            // console that takes no more ends the run at once.
            std::vector<std::string> reasons;
            for (const std::string& line : Lines(result.err))
                if (!(console && line.ends_with(" left open\n")))
                    reasons.push_back(line);
            const bool fine = result.out.ends_with(Fine);
            EXPECT_EQ(reasons.size(), fine || call == "write@2" ? 0u : 1u)
                << title << ": " << result.err;
            for (const std::string& reason : reasons)
                EXPECT_TRUE(reason.starts_with("zandrel: ")) << title << ": " << reason;
            EXPECT_EQ(Read("in"), input) << title;
            if (fine) {
                EXPECT_TRUE(Read("out") == converted) << title;
            }
            int backups = 0;
            bool kept = scenario.earlier.empty();
            for (const std::string& name : Files()) {
                if (name == "in" || name == "here")
                    continue;
                EXPECT_TRUE(name == "out" || name.starts_with("out.")) << title << ": " << name;
                backups += name.starts_with("out.") ? 1 : 0;
                kept = kept ||
                       (scenario.earlier == "file" ? Read(name) == "old"
                                                   : std::filesystem::is_directory(Path(name)));
            }
            EXPECT_LE(backups, !scenario.earlier.empty() ? 1 : 0) << title;
            EXPECT_TRUE(kept) << title << ": the earlier output is lost";
            if (::testing::Test::HasFailure())
                return;
        }
        EXPECT_LT(reached, MostCalls)
            << call << ": calls past the " << MostCalls << "th were not swept";
        failed += " " + call + " " + std::to_string(reached) + ";";
    }
    std::cout << scenario.title << ", calls failed:" << failed << "\n";
}

INSTANTIATE_TEST_SUITE_P(ProgramTest, Sweep, ::testing::ValuesIn(Scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return TestName(info.param.title);
                         });

} // namespace
