// The walk of the output's name, in process: a tree of folders, files and
// links made in a temporary folder, and what the walk finds at the end of
// each name.
#include "NameWalk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class NameWalk : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zandrel-walk.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    std::filesystem::path previous;
};

TEST_F(NameWalk, FindsWhatStandsAtTheEndOfEachName)
{
    ASSERT_EQ(mkdir("sub", 0700), 0);
    ASSERT_EQ(mkdir("sub/deeper", 0700), 0);
    ASSERT_EQ(close(creat("file", 0600)), 0);
    ASSERT_EQ(close(creat("sub/file", 0600)), 0);
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(symlink("file", "tofile"), 0);
    ASSERT_EQ(symlink("sub", "tosub"), 0);
    ASSERT_EQ(symlink("missing", "dangling"), 0);
    ASSERT_EQ(symlink("fifo", "tofifo"), 0);
    ASSERT_EQ(symlink((dir + "/sub/file").c_str(), "absolute"), 0);
    ASSERT_EQ(symlink("sub/deeper/..", "updown"), 0);
    ASSERT_EQ(symlink("loop", "loop"), 0);
    ASSERT_EQ(symlink("chain1", "chain0"), 0);
    for (int i = 1; i < 41; ++i)
        ASSERT_EQ(symlink(("chain" + std::to_string(i + 1)).c_str(),
                          ("chain" + std::to_string(i)).c_str()),
                  0);
    ASSERT_EQ(close(creat("chain41", 0600)), 0);   // 41 links to reach it
    ASSERT_EQ(symlink("chain2", "chainshort"), 0); // 40 links

    struct Row {
        std::string name;
        bool walked;
        Found found = Found::Nothing;
        std::string entry = "";  // the last component, in the end's folder
        std::string folder = ""; // that folder, as a path in dir
        int error = 0;           // when not walked
        std::string what = "cannot create";
    };
    const Row rows[] = {
        {"new", true, Found::Nothing, "new", "."},
        {"n", true, Found::Nothing, "n", "."}, // one letter is no "."
        {"sub/n", true, Found::Nothing, "n", "sub"},
        {"sub/new", true, Found::Nothing, "new", "sub"},
        {"./sub/./new", true, Found::Nothing, "new", "sub"},
        {"sub//deeper/../new", true, Found::Nothing, "new", "sub"},
        {dir + "/sub/new", true, Found::Nothing, "new", "sub"},
        {"file", true, Found::OldOutput, "file", "."},
        {"sub", true, Found::OldOutput, "sub", "."},
        {"fifo", true, Found::InPlace, "fifo", "."},
        // A link is looked through to what it leads to; the entry stays
        // the link's own, which is what is moved aside.
        {"tofile", true, Found::OldOutput, "tofile", "."},
        {"tofifo", true, Found::InPlace, "tofifo", "."},
        {"dangling", true, Found::Nothing, "dangling", "."},
        {"tosub/file", true, Found::OldOutput, "file", "sub"},
        {"absolute", true, Found::OldOutput, "absolute", "."},
        {"updown/new", true, Found::Nothing, "new", "sub"},
        {"chainshort", true, Found::OldOutput, "chainshort", "."},
        // Names that cannot be the output's.
        {"missing/new", false, {}, "", "", ENOENT},
        {"file/new", false, {}, "", "", ENOTDIR},
        {"sub/", false, {}, "", "", EISDIR},
        {"sub/..", false, {}, "", "", EISDIR},
        {"", false, {}, "", "", ENOENT},
        {"loop", false, {}, "", "", ELOOP},
        {"chain0", false, {}, "", "", ELOOP},
        {std::string(300, 'n'), false, {}, "", "", ENAMETOOLONG},
    };
    // Under qemu -L the root that "/" opens is the emulator's prefix, while
    // an absolute name reaches this folder: rows that go through the root
    // cannot tell there.
    std::string up = dir;
    for (const char c : dir)
        up += c == '/' ? "/.." : "";
    struct stat root {};
    struct stat top {};
    const int opened = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool rooted = fstat(opened, &root) == 0 && stat(up.c_str(), &top) == 0 &&
                        root.st_dev == top.st_dev && root.st_ino == top.st_ino;
    close(opened);
    for (const Row& row : rows) {
        if (!rooted && (row.name.starts_with('/') || row.name == "absolute"))
            continue;
        NameEnd end;
        const char* what = nullptr;
        Failure why;
        const bool walked = WalkName(ByteString(row.name), end, what, why);
        EXPECT_EQ(walked, row.walked) << row.name;
        if (walked) {
            EXPECT_EQ(static_cast<int>(end.found), static_cast<int>(row.found)) << row.name;
            EXPECT_EQ(std::string(end.entry), row.entry) << row.name;
            struct stat folder {};
            struct stat expected {};
            ASSERT_EQ(fstat(end.folder, &folder), 0) << row.name;
            ASSERT_EQ(stat(row.folder.c_str(), &expected), 0) << row.name;
            EXPECT_EQ(folder.st_ino, expected.st_ino) << row.name;
            EXPECT_EQ(end.node >= 0, row.found == Found::InPlace) << row.name;
        } else {
            EXPECT_EQ(why.error, row.error) << row.name;
            EXPECT_STREQ(what, row.what.c_str()) << row.name;
        }
        if (end.folder >= 0)
            close(end.folder);
        if (end.node >= 0)
            close(end.node);
    }
}

} // namespace
