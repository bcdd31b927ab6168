// The output is never the input under another name: not a device that
// holds the input's bytes or lies within them, however the storage is
// stacked, and not a file in a file system that lies within the input.
// Where the run cannot tell, it does not write.
#include "Harness.h"
#include "RandomBytes.h"
#include "ReferenceBase64.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <linux/blkpg.h>
#include <map>
#include <memory>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a shell command; what it printed, without the last line end.
std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            text += buffer;
        pclose(pipe);
    }
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The two partitions the tests give a disk, in bytes.
constexpr off_t FirstStart = 128 << 10, FirstSize = 128 << 10;
constexpr off_t SecondStart = 512 << 10, SecondSize = 256 << 10;

// Block devices stacked in a test's folder: loop devices, their partitions
// and mounted file systems, each reached through a node of the folder's
// own, so that no output is named outside it. All are let go at the end,
// the topmost first.
class Stack {
  public:
    explicit Stack(std::string dir) : dir(std::move(dir))
    {
    }
    ~Stack()
    {
        for (auto point = mounts.rbegin(); point != mounts.rend(); ++point)
            if (std::system(("umount " + *point + " || umount -l " + *point).c_str()) != 0)
                std::cerr << "could not unmount " << *point << "\n";
        for (auto device = devices.rbegin(); device != devices.rend(); ++device)
            if (std::system(("losetup -d " + *device).c_str()) != 0)
                std::cerr << "could not detach " << *device << "\n";
    }
    // A loop device over the folder's file or node over (with losetup's
    // options), and a node named node for it; false when none can be had.
    bool Loop(const std::string& node, const std::string& over, const std::string& options = "")
    {
        const std::string device =
            Output("cd " + dir + " && losetup " + options + " -f --show " + over + " 2> /dev/null");
        if (device.empty())
            return false;
        devices.push_back(device);
        return Node(node, device);
    }
    // A node named node for the block device device.
    bool Node(const std::string& node, const std::string& device) const
    {
        struct stat status {};
        return stat(device.c_str(), &status) == 0 && S_ISBLK(status.st_mode) &&
               mknod((dir + "/" + node).c_str(), S_IFBLK | 0600, status.st_rdev) == 0;
    }
    // The device behind the folder's node.
    std::string Device(const std::string& node) const
    {
        for (const std::string& device : devices) {
            struct stat ours {};
            struct stat theirs {};
            if (stat((dir + "/" + node).c_str(), &ours) == 0 &&
                stat(device.c_str(), &theirs) == 0 && ours.st_rdev == theirs.st_rdev)
                return device;
        }
        return {};
    }
    // Partitions number 1 and 2 of the loop device of the folder's node
    // disk (set up with -P), as addpart makes them, and nodes named
    // node + "1" and node + "2" for them.
    bool Partition(const std::string& node, const std::string& disk)
    {
        const int fd = open((dir + "/" + disk).c_str(), O_RDONLY | O_CLOEXEC);
        bool made = fd >= 0;
        const off_t parts[2][2] = {{FirstStart, FirstSize}, {SecondStart, SecondSize}};
        for (int number = 1; made && number <= 2; ++number) {
            blkpg_partition part{};
            part.start = parts[number - 1][0];
            part.length = parts[number - 1][1];
            part.pno = number;
            blkpg_ioctl_arg change{};
            change.op = BLKPG_ADD_PARTITION;
            change.datalen = sizeof part;
            change.data = &part;
            made = ioctl(fd, BLKPG, &change) == 0 &&
                   Node(node + std::to_string(number), Device(disk) + "p" + std::to_string(number));
        }
        if (fd >= 0)
            close(fd);
        return made;
    }
    // Takes a mount made elsewhere, at point, to unmount at the end.
    void Adopt(const std::string& point)
    {
        mounts.push_back(point);
    }
    // Mounts what (a device, or a file system type's source) at the
    // folder's where.
    bool Mount(const std::string& what, const std::string& where, const std::string& options)
    {
        const std::string point = dir + "/" + where;
        if (std::system(("mkdir -p " + point + " && mount " + options + " " + what + " " + point +
                         " 2> /dev/null")
                            .c_str()) != 0)
            return false;
        mounts.push_back(point);
        return true;
    }

  private:
    std::string dir;
    std::vector<std::string> devices;
    std::vector<std::string> mounts;
};

// A folder whose absolute name is longer than a page, which the kernel
// then cannot tell as the name of a loop device's backing. It is made one
// level at a time from descriptors, and reached by two links: "half" to
// its middle, "half/rest" from there to it. Cut in two at its middle when
// the test ends, so that both halves can be removed by name.
class DeepFolder {
  public:
    explicit DeepFolder(const std::string& dir) : dir(dir)
    {
        int at = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (int depth = 0; at >= 0 && depth < 2 * Half; ++depth) {
            const int next = mkdirat(at, Level.c_str(), 0700) == 0
                                 ? openat(at, Level.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            if (depth == Half - 1)
                middle = fcntl(at, F_DUPFD_CLOEXEC, 0);
            close(at);
            at = next;
        }
        std::string levels = Level;
        for (int depth = 1; depth < Half; ++depth)
            levels += "/" + Level;
        made = at >= 0 && middle >= 0 && symlink(levels.c_str(), (dir + "/half").c_str()) == 0 &&
               symlinkat(levels.c_str(), middle, (Level + "/rest").c_str()) == 0;
        if (at >= 0)
            close(at);
    }
    ~DeepFolder()
    {
        if (middle >= 0) {
            const int top = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (renameat(middle, Level.c_str(), top, "lower-half") != 0)
                std::cerr << "could not cut the deep folder in two\n";
            close(top);
            close(middle);
        }
    }
    bool made = false;

  private:
    static constexpr int Half = 11;
    inline static const std::string Level = std::string(200, 'd');
    std::string dir;
    int middle = -1; // the folder that holds the middle level
};

TEST_F(ProgramTest, AnOutputThatHoldsTheInputOrLiesInItIsRefused)
{
    if (geteuid() != 0 || !HaveTool("losetup"))
        GTEST_SKIP() << "needs root and losetup, for loop devices";
    const std::string bytes = RandomBytes(1 << 20, 24);
    Write("image", bytes);
    Write("other", std::string(1 << 16, '\0'));
    const std::string small = RandomBytes(3072, 26);
    Write("smallfile", small);
    Stack stack(dir);
    if (!stack.Loop("loop", "image", "-P"))
        GTEST_SKIP() << "no loop device to be had here";
    std::string skipped;
    // Each device beneath the input, or over it, from the input's image up.
    ASSERT_TRUE(stack.Node("alias", stack.Device("loop")));
    ASSERT_TRUE(stack.Partition("part", "loop"));
    ASSERT_TRUE(stack.Loop("twin", "image"));
    ASSERT_TRUE(stack.Loop("window", "loop", "--sizelimit 262144"));
    ASSERT_TRUE(stack.Loop("stacked", "loop"));
    ASSERT_TRUE(stack.Loop("overalias", "alias"));
    ASSERT_TRUE(stack.Node("alias2", stack.Device("overalias")));
    ASSERT_TRUE(stack.Loop("third", "alias2"));
    ASSERT_TRUE(stack.Loop("elsewhere", "other"));
    ASSERT_TRUE(stack.Loop("smallloop", "smallfile"));
    // Deeper than the check follows: 64 loop devices, each over the last.
    std::string below = "loop";
    for (int level = 1; level < 64; ++level) {
        const std::string node = "level" + std::to_string(level);
        ASSERT_TRUE(stack.Loop(node, below)) << level;
        below = node;
    }
    // Two loop devices over a file since deleted: its name leads nowhere,
    // and only the devices themselves tell what they are over.
    const std::string doomed = RandomBytes(1 << 16, 25);
    Write("doomed", doomed);
    ASSERT_TRUE(stack.Loop("gone", "doomed"));
    ASSERT_TRUE(stack.Loop("gonetwin", "doomed"));
    std::filesystem::remove(Path("doomed"));
    // A disk whose name the kernel cannot tell, being longer than a page.
    const DeepFolder deep(dir);
    ASSERT_TRUE(deep.made);
    const std::string deepBytes = RandomBytes(1 << 20, 27);
    Write("half/rest/disk", deepBytes);
    ASSERT_TRUE(stack.Loop("deeploop", "half/rest/disk", "-P"));
    ASSERT_TRUE(stack.Partition("deeppart", "deeploop"));
    ASSERT_TRUE(stack.Loop("deepstacked", "deeploop"));
    // A loop device over a file whose folder another is mounted over since,
    // with a file of the same name in it: that name leads elsewhere.
    ASSERT_EQ(mkdir(Path("hidden").c_str(), 0700), 0);
    Write("hidden/image", bytes);
    ASSERT_EQ(link(Path("hidden/image").c_str(), Path("seen").c_str()), 0);
    ASSERT_TRUE(stack.Loop("hiddenloop", "hidden/image"));
    ASSERT_TRUE(stack.Loop("overhidden", "hiddenloop"));
    if (stack.Mount("tmpfs", "hidden", "-t tmpfs"))
        Write("hidden/image", "a decoy");
    else
        skipped += " the folder mounted over (mount);";
    // File systems: one over an image, mounted through one loop device and
    // reached by others, the first of them over a mebibyte of it; and one
    // whose image lies in the deep folder. They are written only by the
    // runs, and whatever is in them is on disk before the rows.
    std::string filesystem;
    std::string deepFilesystem;
    if (HaveTool("mkfs.ext4") && HaveTool("debugfs") &&
        Shell("head -c 4194304 /dev/zero > fs && "
              "mkfs.ext4 -q -E lazy_itable_init=0,lazy_journal_init=0 fs 2> /dev/null && "
              "printf foo > f && debugfs -w -R 'write f f' fs > /dev/null 2>&1 && "
              "cp fs half/rest/fs") &&
        stack.Loop("fsloop", "fs") && stack.Loop("fstwin", "fs") &&
        stack.Loop("fswindow", "fs", "--offset 1048576 --sizelimit 1048576") &&
        stack.Mount(stack.Device("fsloop"), "mnt", "-o noatime,noinit_itable") &&
        stack.Loop("deepfsloop", "half/rest/fs") && stack.Loop("deepfstwin", "half/rest/fs") &&
        stack.Mount(stack.Device("deepfsloop"), "deepmnt", "-o ro,noload")) {
        Write("mnt/old", "old");
        Shell("sync");
        filesystem = Read("fs");
        deepFilesystem = Read("half/rest/fs");
    } else {
        skipped += " the file systems (mkfs.ext4, debugfs, mount);";
    }

    const std::string shared = "cannot write in place: is the input itself";
    const std::string within = "cannot create: lies within the input";
    const std::string unseen = "cannot write in place: cannot tell whether it overlaps the input";
    // No loop device can be asked what it is over: only the names tell.
    const std::string unasked = "ioctl:1+:EIO";
    struct Row {
        std::vector<std::string> args;
        const char* title;
        std::string refusal; // after "zandrel: OUT: "; none: written
        std::string faults = "";
    };
    const Row rows[] = {
        {{"loop", "loop"}, "the same device", shared},
        {{"loop", "alias"}, "one device under two names", shared},
        {{"image", "loop"}, "a loop device over the input", shared},
        {{"*d", "image", "loop"}, "the same, decoding", shared},
        {{"loop", "twin"}, "two loop devices over one file", shared},
        {{"part1", "loop"}, "a partition and its whole disk", shared},
        {{"loop", "part1"}, "a whole disk and its partition", shared},
        {{"image", "part1"}, "a partition of a loop device over the input", shared},
        {{"window", "loop"}, "a loop device over part of the output", shared},
        {{"loop", "window"}, "the output a loop device over part of the input", shared},
        {{"loop", "stacked"}, "a loop device over the input loop device", shared},
        {{"image", "stacked"}, "a loop device over a loop device over the input", shared},
        {{"part1", "stacked"}, "a loop device over the disk of the input partition", shared},
        {{"loop", "overalias"}, "a loop device over another node of the input", shared},
        {{"image", "third"}, "three loop devices, each over a node of the one below", shared},
        {{"gone", "gonetwin"}, "two loop devices over one deleted file", shared},
        {{"*d", "half/rest/disk", "deeploop"},
         "a loop device over an input too deep to name",
         shared},
        {{"*d", "half/rest/disk", "deeppart1"}, "a partition of a loop device over it", shared},
        {{"*d", "half/rest/disk", "deepstacked"},
         "a loop device over a loop device over it",
         shared},
        {{"seen", "overhidden"}, "a loop device over one whose name leads elsewhere", shared},
        {{"mnt/f", "fsloop"}, "the device of the input's file system", shared},
        {{"mnt/f", "fstwin"}, "another loop device over the file system's image", shared},
        {{"deepmnt/f", "deepfstwin"}, "the same, the image too deep to name", shared},
        {{"fsloop", "mnt/new"}, "a new file in the file system on the input", within},
        {{"fswindow", "mnt/new"}, "a new file in a file system over part of the input", within},
        {{"fswindow", "mnt/old"}, "an old output there, which is not moved aside", within},
        // Where no loop device tells, a name that cannot be read is a holder
        // that cannot be followed, and so is a stack deeper than the bound.
        {{"*d", "half/rest/disk", "deeploop"}, "a loop device no name tells of", unseen, unasked},
        {{"*d", "half/rest/disk", "deeppart1"}, "a partition of it", unseen, unasked},
        {{"*d", "half/rest/disk", "deepstacked"}, "a loop device over it", unseen, unasked},
        {{"deepmnt/f", "deepfstwin"}, "a file system on it", unseen, unasked},
        {{"loop", "stacked"},
         "where /sys shows no device",
         unseen,
         "look@/sys/dev/block/*:1+:ENOENT"},
        {{"*d", "half/rest/disk", "deepstacked"},
         "its node in /dev cannot be looked at",
         unseen,
         "fstat@" + stack.Device("deeploop") + ":1+:EIO"},
        {{"image", "level62"}, "63 loop devices over the input", shared},
        {{"image", "level63"}, "64 loop devices over the input", unseen},
        // Apart: written.
        {{"smallfile", "elsewhere"}, "another file on the input's disk", ""},
        {{"smallloop", "elsewhere"}, "a loop device over another file on its disk", ""},
        {{"part1", "part2"}, "the next partition of the input's disk", ""},
        {{"loop", "beside"}, "a new file beside the input loop device's image", ""},
    };
    const std::vector<std::string> before = Files();
    for (const Row& row : rows) {
        const bool decode = row.args[0] == "*d";
        const std::string& in = row.args[decode ? 1 : 0];
        const std::string& out = row.args.back();
        const bool mountedRow = (in + out).find("mnt/") != std::string::npos;
        if (!std::filesystem::exists(Path(in)) || (mountedRow && filesystem.empty()))
            continue;
        const std::vector<std::string> mounted =
            filesystem.empty() ? std::vector<std::string>{} : Files("mnt");
        const RunResult result = Run(row.args, {.faults = row.faults});
        const std::string announced =
            Banner() + Announcement(in, out, decode ? "decode" : "encode");
        if (row.refusal.empty()) {
            EXPECT_EQ(result.out, announced + Fine) << row.title;
            EXPECT_EQ(result.err, "") << row.title;
            std::filesystem::remove(Path("beside"));
            continue;
        }
        EXPECT_EQ(result.out, announced) << row.title;
        EXPECT_EQ(result.err, "zandrel: " + out + ": " + row.refusal + "\n") << row.title;
        EXPECT_EQ(Files(), before) << row.title << ": made or moved a file";
        if (!filesystem.empty()) {
            EXPECT_EQ(Files("mnt"), mounted) << row.title;
        }
    }
    // A loop device's writes reach the file beneath at the flush.
    Shell("sync");
    const std::string image = Read("image");
    const std::string firstText = ReferenceEncode(bytes.substr(FirstStart, FirstSize));
    EXPECT_TRUE(image.substr(SecondStart, firstText.size()) == firstText)
        << "the next partition holds the text of the first";
    EXPECT_TRUE(image.substr(0, SecondStart) == bytes.substr(0, SecondStart) &&
                image.substr(SecondStart + SecondSize) == bytes.substr(SecondStart + SecondSize))
        << "the input's disk was written outside the next partition";
    EXPECT_TRUE(Read("half/rest/disk") == deepBytes);
    EXPECT_TRUE(Read("seen") == bytes);
    EXPECT_TRUE(Read("gone") == doomed);
    EXPECT_EQ(Read("other").substr(0, 4096), ReferenceEncode(small));
    if (!filesystem.empty()) {
        EXPECT_TRUE(Read("fs") == filesystem) << "the file system's image was written";
        EXPECT_TRUE(Read("half/rest/fs") == deepFilesystem) << "the deep image was written";
    }
    if (!skipped.empty())
        GTEST_SKIP() << "rows not run:" << skipped;
}

// File systems made over images in a test's folder and mounted there, for
// rows that each run the program once: none may write an image beneath
// what it reads, nor a device in use, nor make a file in a file system
// that lies within its input; every control row is written.
class FileSystemTest : public ProgramTest {
  protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (geteuid() != 0 || Emulated() || !HaveTool("losetup"))
            GTEST_SKIP() << "needs root and losetup, natively, for loop devices and mounts";
        stack = std::make_unique<Stack>(dir);
        // A loop device over nothing the rows read, to be written.
        if (!Image("spare.img", 1) || !stack->Loop("spare", "spare.img"))
            GTEST_SKIP() << "no loop device to be had here";
    }
    void TearDown() override
    {
        stack.reset();
        ProgramTest::TearDown();
    }

    // An image of size MiB, sparse.
    bool Image(const std::string& name, int mebibytes) const
    {
        return Shell("truncate -s " + std::to_string(mebibytes) + "M " + name);
    }
    // A btrfs file system over the images, mounted at where through a loop
    // device named node + "1", "2"... over each, with a file f, a subvolume
    // sub with a file f, and a loop device named node + "twin" over the last
    // image.
    bool Btrfs(const std::string& node, const std::vector<std::string>& images,
               const std::string& where)
    {
        if (!HaveTool("mkfs.btrfs"))
            return false;
        std::string devices;
        for (std::size_t i = 0; i < images.size(); ++i) {
            const std::string name = node + std::to_string(i + 1);
            if (!Image(images[i], 32) || !stack->Loop(name, images[i]))
                return false;
            devices += " " + stack->Device(name);
        }
        // Mixed, which small file systems need.
        return Shell("mkfs.btrfs -q -f -M -d single -m single" + devices + " > /dev/null 2>&1") &&
               stack->Mount(stack->Device(node + "1"), where, "") &&
               Shell("echo foo > " + where + "/f && btrfs -q subvolume create " + where +
                     "/sub > /dev/null && echo foo > " + where + "/sub/f") &&
               stack->Loop(node + "twin", images.back());
    }
    // An ext4 file system over image (options for mkfs.ext4), mounted at
    // where through a loop device named node, with a file f.
    bool Ext4(const std::string& node, const std::string& image, const std::string& where,
              const std::string& options = "")
    {
        return Image(image, 16) &&
               Shell("mkfs.ext4 -q -F " + options + " " + image + " > /dev/null 2>&1") &&
               stack->Loop(node, image) && stack->Mount(stack->Device(node), where, "") &&
               Shell("echo foo > " + where + "/f");
    }
    // The first kibibyte of every image named, where a run writes first.
    std::map<std::string, std::string> Heads(const std::vector<std::string>& images) const
    {
        Shell("sync");
        std::map<std::string, std::string> heads;
        for (const std::string& image : images)
            heads[image] = Read(image).substr(0, 1024);
        return heads;
    }

    struct Row {
        std::vector<std::string> args;
        const char* title;
        std::string refusal;    // after "zandrel: OUT: "; none: written
        std::string image = ""; // what lies beneath, unchanged by a refusal
    };
    // Runs each row whose files are there; names those that are not.
    void RunRows(const std::vector<Row>& rows, std::string& skipped) const
    {
        for (const Row& row : rows) {
            const bool decode = row.args[0] == "*d";
            const std::string& in = row.args[decode ? 1 : 0];
            const std::string& out = row.args.back();
            const std::string folder = std::filesystem::path(out).parent_path().string();
            if (!std::filesystem::exists(Path(in)) || !std::filesystem::exists(Path(folder)) ||
                (!row.image.empty() && !std::filesystem::exists(Path(row.image)))) {
                skipped += std::string(" ") + row.title + ";";
                continue;
            }
            const auto before = Heads(row.image.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{row.image});
            const std::vector<std::string> files = Files(folder.empty() ? "." : folder);
            const RunResult result = Run(row.args);
            const std::string announced =
                Banner() + Announcement(in, out, decode ? "decode" : "encode");
            if (row.refusal.empty()) {
                EXPECT_EQ(result.out, announced + Fine) << row.title;
                EXPECT_EQ(result.err, "") << row.title;
                continue;
            }
            EXPECT_EQ(result.out, announced) << row.title;
            EXPECT_EQ(result.err, "zandrel: " + out + ": " + row.refusal + "\n") << row.title;
            EXPECT_EQ(Files(folder.empty() ? "." : folder), files)
                << row.title << ": made or moved a file";
            if (!row.image.empty()) {
                EXPECT_TRUE(Heads({row.image}) == before)
                    << row.title << ": " << row.image << " was written";
            }
        }
    }

    std::unique_ptr<Stack> stack;
    const std::string shared = "cannot write in place: is the input itself";
    const std::string inUse = "cannot write in place: in use";
    const std::string unseen = "cannot write in place: cannot tell whether it overlaps the input";
    const std::string within = "cannot create: lies within the input";
    const std::string unseenWithin = "cannot create: cannot tell whether it overlaps the input";
};

TEST_F(FileSystemTest, FilesOfFileSystemsWithoutADeviceAreFollowedToTheirStorage)
{
    std::string skipped;
    if (!Btrfs("b", {"b.img"}, "bmnt"))
        skipped += " btrfs (mkfs.btrfs: Debian btrfs-progs);";
    if (!Btrfs("bb", {"bb1.img", "bb2.img"}, "bbmnt"))
        skipped += " btrfs on two devices;";
    // An overlay whose layers lie in an ext4 over an image.
    if (!Ext4("e", "e.img", "emnt") ||
        !Shell("mkdir emnt/lower emnt/upper emnt/work && echo foo > emnt/lower/f") ||
        !stack->Mount("overlay", "ovmnt",
                      "-t overlay -o lowerdir=" + Path("emnt/lower") +
                          ",upperdir=" + Path("emnt/upper") + ",workdir=" + Path("emnt/work")) ||
        !Shell("echo bar > ovmnt/g") || !stack->Loop("etwin", "e.img"))
        skipped += " overlay;";
    // erofs mounted from its image file itself (Linux 6.12 and later), and
    // fuse2fs, whose daemon holds whatever it holds.
    if (!HaveTool("mkfs.erofs") ||
        !Shell("mkdir source && echo foo > source/f && mkfs.erofs --quiet r.img source") ||
        !std::filesystem::create_directory(Path("rmnt")) ||
        mount(Path("r.img").c_str(), Path("rmnt").c_str(), "erofs", MS_RDONLY, nullptr) != 0 ||
        !stack->Loop("rtwin", "r.img"))
        skipped += " erofs from a file (mkfs.erofs: Debian erofs-utils; Linux 6.12);";
    else
        stack->Adopt(Path("rmnt"));
    if (!HaveTool("fuse2fs") || !Image("fz.img", 16) ||
        !Shell("mkfs.ext4 -q -F fz.img && mkdir fzmnt && fuse2fs fz.img fzmnt > /dev/null 2>&1"))
        skipped += " fuse2fs (Debian fuse2fs);";
    else
        stack->Adopt(Path("fzmnt"));
    if (std::filesystem::exists(Path("fzmnt")) &&
        (!Shell("echo foo > fzmnt/f") || !stack->Loop("fztwin", "fz.img")))
        skipped += " fuse2fs's loop device;";
    if (!stack->Mount("tmpfs", "tmnt", "-t tmpfs") || !Shell("echo foo > tmnt/f"))
        skipped += " tmpfs;";
    const std::vector<Row> rows = {
        {{"bmnt/f", "btwin"}, "btrfs: another loop device over its image", shared, "b.img"},
        {{"bmnt/sub/f", "btwin"}, "the same, from a subvolume", shared, "b.img"},
        {{"bbmnt/f", "bbtwin"}, "btrfs on two devices: over the second's image", shared, "bb2.img"},
        {{"ovmnt/f", "etwin"}, "overlay: over the image of its lower layer", shared, "e.img"},
        {{"ovmnt/g", "etwin"}, "overlay: over the image of its upper layer", shared, "e.img"},
        {{"rmnt/f", "rtwin"}, "erofs mounted from a file: over that file", shared, "r.img"},
        {{"fzmnt/f", "fztwin"}, "fuse2fs: over its image", unseen, "fz.img"},
        {{"fzmnt/f", "spare"}, "fuse2fs: any device", unseen, "spare"},
        // Controls: written.
        {{"bmnt/f", "spare"}, "btrfs onto an unrelated device", ""},
        {{"*d", "bmnt/f", "spare"}, "the same, decoding", ""},
        {{"ovmnt/g", "spare"}, "overlay onto an unrelated device", ""},
        {{"emnt/f", "spare"}, "ext4 onto an unrelated device", ""},
        {{"tmnt/f", "spare"}, "tmpfs onto an unrelated device", ""},
        {{"bmnt/f", "new"}, "btrfs into a new file in another file system", ""},
        {{"ovmnt/g", "new2"}, "overlay into a new file in another file system", ""},
    };
    RunRows(rows, skipped);
    if (!skipped.empty())
        GTEST_SKIP() << "rows not run:" << skipped;
}

TEST_F(FileSystemTest, ABlockDeviceInUseIsNeverWritten)
{
    std::string skipped;
    Write("in", "foo");
    if (!Ext4("e", "e.img", "emnt"))
        skipped += " ext4 (mkfs.ext4: Debian e2fsprogs);";
    // ext4 whose journal lies on a device of its own.
    if (!Image("journal.img", 8) ||
        !Shell("mke2fs -q -F -O journal_dev -b 4096 journal.img > /dev/null 2>&1") ||
        !stack->Loop("journal", "journal.img") ||
        !Ext4("j", "j.img", "jmnt", "-b 4096 -J device=" + stack->Device("journal")) ||
        !stack->Loop("journaltwin", "journal.img"))
        skipped += " ext4 with an external journal;";
    // A loop device over a device, mounted: loop devices do not hold what
    // they are over.
    if (!Image("base.img", 16) || !stack->Loop("base", "base.img") ||
        !stack->Loop("over", "base") ||
        !Shell("mkfs.ext4 -q -F " + stack->Device("over") + " > /dev/null 2>&1") ||
        !stack->Mount(stack->Device("over"), "overmnt", ""))
        skipped += " a loop device over a device, mounted;";
    const std::vector<Row> rows = {
        {{"in", "e"}, "a device that holds a mounted file system", inUse, "e.img"},
        {{"jmnt/f", "journaltwin"},
         "a second loop device over an external journal's image",
         inUse,
         "journal.img"},
        {{"in", "journal"}, "an external journal itself", inUse, "journal.img"},
        {{"in", "base"}, "a device under a mounted loop device", inUse, "base.img"},
        {{"in", "spare"}, "an unrelated device, in use by none", ""},
    };
    RunRows(rows, skipped);
    if (!skipped.empty())
        GTEST_SKIP() << "rows not run:" << skipped;
}

TEST_F(FileSystemTest, NoFileIsMadeInAFileSystemThatLiesWithinTheInput)
{
    std::string skipped;
    if (!Btrfs("b", {"b.img"}, "bmnt") || !Shell("echo old > bmnt/old"))
        skipped += " btrfs (mkfs.btrfs: Debian btrfs-progs);";
    if (!Btrfs("bb", {"bb1.img", "bb2.img"}, "bbmnt"))
        skipped += " btrfs on two devices;";
    if (!Ext4("e", "e.img", "emnt") ||
        !Shell("mkdir emnt/lower emnt/upper emnt/work && echo foo > emnt/lower/f") ||
        !stack->Mount("overlay", "ovmnt",
                      "-t overlay -o lowerdir=" + Path("emnt/lower") +
                          ",upperdir=" + Path("emnt/upper") + ",workdir=" + Path("emnt/work")))
        skipped += " overlay;";
    if (!Image("journal.img", 8) ||
        !Shell("mke2fs -q -F -O journal_dev -b 4096 journal.img > /dev/null 2>&1") ||
        !stack->Loop("journal", "journal.img") ||
        !Ext4("j", "j.img", "jmnt", "-b 4096 -J device=" + stack->Device("journal")))
        skipped += " ext4 with an external journal;";
    if (!stack->Mount("tmpfs", "tmnt", "-t tmpfs"))
        skipped += " tmpfs;";
    const std::vector<Row> rows = {
        {{"b1", "bmnt/new"}, "btrfs on the input device", within, "b.img"},
        {{"b1", "bmnt/old"}, "an old output there, not moved aside", within, "b.img"},
        {{"bb2", "bbmnt/new"}, "btrfs with the input as its second device", within, "bb2.img"},
        {{"e", "ovmnt/new"}, "an overlay whose layers lie on the input", within, "e.img"},
        {{"e.img", "emnt/new"}, "ext4 mounted from the input file", within, "e.img"},
        {{"journal", "jmnt/new"}, "ext4 whose journal is the input", unseenWithin, "journal.img"},
        // Controls: written.
        {{"b1", "new"}, "btrfs's device into another file system", ""},
        {{"journal", "tmnt/new"}, "a journal into tmpfs", ""},
        {{"bmnt/f", "emnt/new"}, "a file of btrfs into ext4", ""},
    };
    RunRows(rows, skipped);
    if (!skipped.empty())
        GTEST_SKIP() << "rows not run:" << skipped;
}

} // namespace
