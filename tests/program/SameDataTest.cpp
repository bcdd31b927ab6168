// The output is never the input under another name: not a device that
// holds the input's bytes or lies within them, however the storage is
// stacked, and not a file in a file system that lies within the input.
// Where the run cannot tell, it does not write.
#include "Harness.h"
#include "RandomBytes.h"
#include "ReferenceBase64.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <map>
#include <memory>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The two partitions the tests give a disk, in bytes.
constexpr off_t FirstStart = 128 << 10, FirstSize = 128 << 10;
constexpr off_t SecondStart = 512 << 10, SecondSize = 256 << 10;

// How a loop device covers what it is over.
struct LoopSettings {
    bool partitions = false; // scanned for partitions, which may be added
    off_t offset = 0;
    off_t size = 0; // 0: to the end
};

// Block devices stacked in a test's folder: loop devices, their partitions
// and mounted file systems, each reached through a node of the folder's
// own, so that no output is named outside it. All are let go at the end,
// the topmost first; and however the test ends, killed by its time limit
// too, nothing stays attached: the mounts are made in a mount namespace of
// the test process's own, which ends with it, the loop devices let
// themselves go once nothing holds them (LO_FLAGS_AUTOCLEAR), and a FUSE
// daemon is this process's child, ended with it.
class Stack {
  public:
    explicit Stack(std::string dir) : dir(std::move(dir))
    {
        // Once a process; mounts made in it do not reach the machine's.
        static const bool own = unshare(CLONE_NEWNS) == 0 &&
                                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!own)
            std::cerr << "no mount namespace of its own: a killed test may leave mounts\n";
    }
    ~Stack()
    {
        for (auto point = mounts.rbegin(); point != mounts.rend(); ++point)
            if (umount2(point->c_str(), 0) != 0 && umount2(point->c_str(), MNT_DETACH) != 0)
                std::cerr << "could not unmount " << *point << "\n";
        for (const pid_t daemon : daemons) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
        // Each goes once nothing holds it: the devices over it first.
        for (auto device = devices.rbegin(); device != devices.rend(); ++device)
            close(device->fd);
    }
    // A loop device over the folder's file or node over, and a node named
    // node for it; false when none can be had.
    bool Loop(const std::string& node, const std::string& over, LoopSettings settings = {})
    {
        const int backing = open((dir + "/" + over).c_str(), O_RDWR | O_CLOEXEC);
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        bool made = false;
        // Another test may take the free one first.
        for (int tries = 0; backing >= 0 && control >= 0 && !made && tries < 100; ++tries) {
            const int number = ioctl(control, LOOP_CTL_GET_FREE);
            const std::string device = "/dev/loop" + std::to_string(number);
            const int fd = number >= 0 ? open(device.c_str(), O_RDWR | O_CLOEXEC) : -1;
            loop_config config{};
            config.fd = static_cast<unsigned>(backing);
            config.info.lo_offset = static_cast<std::uint64_t>(settings.offset);
            config.info.lo_sizelimit = static_cast<std::uint64_t>(settings.size);
            config.info.lo_flags =
                LO_FLAGS_AUTOCLEAR | (settings.partitions ? LO_FLAGS_PARTSCAN : 0);
            if (fd >= 0 && ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                devices.push_back({device, fd});
                made = true;
            } else if (fd >= 0) {
                close(fd);
            }
            if (number < 0 || (fd >= 0 && errno != EBUSY))
                break;
        }
        if (backing >= 0)
            close(backing);
        if (control >= 0)
            close(control);
        return made && Node(node, devices.back().path);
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
        for (const LoopDevice& device : devices) {
            struct stat ours {};
            struct stat theirs {};
            if (stat((dir + "/" + node).c_str(), &ours) == 0 &&
                stat(device.path.c_str(), &theirs) == 0 && ours.st_rdev == theirs.st_rdev)
                return device.path;
        }
        return {};
    }
    // Partitions number 1 and 2 of the loop device of the folder's node
    // disk (made with partitions), as addpart makes them, and nodes named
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
    // Takes a mount made elsewhere, at the folder's where, to unmount at
    // the end.
    void Adopt(const std::string& where)
    {
        mounts.push_back(dir + "/" + where);
    }
    // Mounts what (a device, or a file system type's source) at the
    // folder's where.
    bool Mount(const std::string& what, const std::string& where, const std::string& options)
    {
        if (!std::filesystem::exists(dir + "/" + where))
            std::filesystem::create_directories(dir + "/" + where);
        if (std::system(
                ("cd " + dir + " && mount " + options + " " + what + " " + where + " 2> /dev/null")
                    .c_str()) != 0)
            return false;
        Adopt(where);
        return true;
    }
    // Unmounts the folder's where lazily: what is open in it, or mounted
    // from it, keeps its file system alive where no table shows it.
    bool Detach(const std::string& where)
    {
        const std::string point = dir + "/" + where;
        const auto at = std::find(mounts.begin(), mounts.end(), point);
        if (at == mounts.end() || umount2(point.c_str(), MNT_DETACH) != 0)
            return false;
        mounts.erase(at);
        return true;
    }
    // The FUSE file system of fuse2fs over the folder's image, mounted at
    // where by a daemon of this process's own; false when there is none.
    bool Fuse2fs(const std::string& image, const std::string& where)
    {
        const std::string point = dir + "/" + where;
        std::filesystem::create_directories(point);
        struct stat before {};
        stat(point.c_str(), &before);
        const pid_t parent = getpid();
        const pid_t daemon = fork();
        if (daemon == 0) {
            // Ended with the test, however it ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            if (getppid() != parent || chdir(dir.c_str()) != 0 || null < 0 ||
                dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0)
                _exit(127);
            execlp("fuse2fs", "fuse2fs", "-f", image.c_str(), where.c_str(), nullptr);
            _exit(127);
        }
        if (daemon < 0)
            return false;
        daemons.push_back(daemon);
        // Mounted once the folder is another file system's root.
        const auto limit =
            std::chrono::steady_clock::now() + std::chrono::seconds(RunLimitSeconds());
        for (struct stat now{}; std::chrono::steady_clock::now() < limit && !Ended(daemon);
             std::this_thread::sleep_for(std::chrono::milliseconds(10)))
            if (stat(point.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
                Adopt(where);
                return true;
            }
        return false;
    }

  private:
    struct LoopDevice {
        std::string path;
        int fd; // held: the device lets itself go once this closes
    };
    std::string dir;
    std::vector<LoopDevice> devices;
    std::vector<std::string> mounts;
    std::vector<pid_t> daemons;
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
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, for loop devices";
    const std::string bytes = RandomBytes(1 << 20, 24);
    Write("image", bytes);
    Write("other", std::string(1 << 16, '\0'));
    const std::string small = RandomBytes(3072, 26);
    Write("smallfile", small);
    Stack stack(dir);
    if (!stack.Loop("loop", "image", {.partitions = true}))
        GTEST_SKIP() << "no loop device to be had here";
    std::string skipped;
    // Each device beneath the input, or over it, from the input's image up.
    ASSERT_TRUE(stack.Node("alias", stack.Device("loop")));
    ASSERT_TRUE(stack.Partition("part", "loop"));
    ASSERT_TRUE(stack.Loop("twin", "image"));
    ASSERT_TRUE(stack.Loop("window", "loop", {.size = 262144}));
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
    ASSERT_TRUE(stack.Loop("deeploop", "half/rest/disk", {.partitions = true}));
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
        stack.Loop("fswindow", "fs", {.offset = 1048576, .size = 1048576}) &&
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
        if (geteuid() != 0 || Emulated() || !HaveTool("mount"))
            GTEST_SKIP() << "needs root and mount, natively, for loop devices and mounts";
        stack = std::make_unique<Stack>(dir);
        Write("in", "foo");
        std::filesystem::create_directory(Path("source"));
        Write("source/f", "foo");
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
    // device named node + "1", "2"... over each (or through the folder's own
    // node named through, for the first), with a file f, a subvolume sub
    // with a file f, and a loop device named node + "twin" over the last
    // image.
    bool Btrfs(const std::string& node, const std::vector<std::string>& images,
               const std::string& where, const std::string& through = "")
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
               (through.empty() || stack->Node(through, stack->Device(node + "1"))) &&
               stack->Mount(through.empty() ? stack->Device(node + "1") : through, where,
                            "-o noatime") &&
               Shell("echo foo > " + where + "/f && btrfs -q subvolume create " + where +
                     "/sub > /dev/null && echo foo > " + where + "/sub/f") &&
               stack->Loop(node + "twin", images.back());
    }
    // An ext4 file system over image (options for mkfs.ext4), mounted at
    // where through a loop device named node, with a file f. It writes
    // nothing of its own once synced: its tables are made at once, not
    // later in the background, and reading sets no access times.
    bool Ext4(const std::string& node, const std::string& image, const std::string& where,
              const std::string& options = "")
    {
        return Image(image, 16) &&
               Shell("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " + options + " " +
                     image + " > /dev/null 2>&1") &&
               stack->Loop(node, image) &&
               stack->Mount(stack->Device(node), where, "-o noatime,noinit_itable") &&
               Shell("echo foo > " + where + "/f");
    }
    // An overlay at ovmnt whose layers lie in an ext4 over e.img (through a
    // loop device named e, at emnt): a file f in its lower layer, g in its
    // upper; and etwin, a second loop device over e.img.
    bool Overlay()
    {
        return Ext4("e", "e.img", "emnt") &&
               Shell("mkdir emnt/lower emnt/upper emnt/work && echo foo > emnt/lower/f") &&
               stack->Mount("overlay", "ovmnt",
                            "-t overlay -o noatime,lowerdir=" + Path("emnt/lower") + ",upperdir=" +
                                Path("emnt/upper") + ",workdir=" + Path("emnt/work")) &&
               Shell("echo bar > ovmnt/g") && stack->Loop("etwin", "e.img");
    }
    // An ext4 at jmnt (through a loop device named j) whose journal lies on
    // a loop device named journal over journal.img, and journaltwin, a
    // second loop device over journal.img.
    bool ExternalJournal()
    {
        return Image("journal.img", 8) &&
               Shell("mke2fs -q -F -O journal_dev -b 4096 journal.img > /dev/null 2>&1") &&
               stack->Loop("journal", "journal.img") &&
               Ext4("j", "j.img", "jmnt", "-b 4096 -J device=" + stack->Device("journal")) &&
               stack->Loop("journaltwin", "journal.img");
    }
    // An xfs at xmnt (through a loop device named x) whose log lies on a
    // loop device named log over log.img, which its mount names, with a
    // file f; and logtwin, a second loop device over log.img.
    bool ExternalLog()
    {
        return HaveTool("mkfs.xfs") && Image("x.img", 300) && Image("log.img", 80) &&
               stack->Loop("x", "x.img") && stack->Loop("log", "log.img") &&
               Shell("mkfs.xfs -q -f -l logdev=" + stack->Device("log") + " " + stack->Device("x") +
                     " > /dev/null 2>&1") &&
               stack->Mount(stack->Device("x"), "xmnt",
                            "-o noatime,logdev=" + stack->Device("log")) &&
               Shell("echo foo > xmnt/f") && stack->Loop("logtwin", "log.img");
    }
    // An erofs image of the folder source, with mkfs.erofs's options, and
    // it mounted at where from source (the image itself, but for a name
    // that leads to it) by the kernel, with the mount's options; false
    // where it cannot be (no mkfs.erofs, or a kernel before Linux 6.12,
    // which mounts erofs from devices alone).
    bool Erofs(const std::string& image, const std::string& where, const std::string& options = "",
               const std::string& mountOptions = "", const std::string& source = "")
    {
        if (!HaveTool("mkfs.erofs") ||
            !Shell("mkfs.erofs --quiet " + options + " " + image + " source") ||
            !std::filesystem::create_directory(Path(where)) ||
            mount((source.empty() ? Path(image) : source).c_str(), Path(where).c_str(), "erofs",
                  MS_RDONLY, mountOptions.empty() ? nullptr : mountOptions.c_str()) != 0)
            return false;
        stack->Adopt(where);
        return true;
    }
    // Every byte an image holds, its holes left out, and where: as a
    // digest, to tell whether anything wrote it. Once it has settled: a
    // file system may still write for a moment after a sync (a journal's
    // superblock, say), and a loop device's writes reach its file late.
    std::string Digest(const std::string& image) const
    {
        std::string digest = DigestNow(image);
        for (int tries = 0; tries < 100; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::string again = DigestNow(image);
            if (again == digest)
                break;
            digest = again;
        }
        return digest;
    }
    std::string DigestNow(const std::string& image) const
    {
        Shell("sync");
        const int fd = open(Path(image).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "none";
        std::uint64_t digest = 14695981039346656037ULL; // FNV-1a
        const auto take = [&](const char* bytes, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i)
                digest = (digest ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ULL;
        };
        std::vector<char> buffer(1 << 20);
        off_t at = lseek(fd, 0, SEEK_DATA);
        const bool sparse = at >= 0 || errno == ENXIO; // a device has no holes to skip
        for (at = sparse ? at : 0; at >= 0;) {
            const off_t end = sparse ? lseek(fd, at, SEEK_HOLE) : at + off_t{1 << 20};
            take(reinterpret_cast<const char*>(&at), sizeof at);
            ssize_t got = 0;
            for (; at < end && (got = pread(fd, buffer.data(),
                                            std::min<off_t>(end - at, off_t{1} << 20), at)) > 0;
                 at += got)
                take(buffer.data(), static_cast<std::size_t>(got));
            if (got <= 0 && !sparse)
                break;
            at = sparse ? lseek(fd, end, SEEK_DATA) : at;
        }
        close(fd);
        return std::to_string(digest);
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
            // Listed first: a listing may set the folder's access time.
            const std::vector<std::string> files = Files(folder.empty() ? "." : folder);
            const std::string before = row.image.empty() ? "" : Digest(row.image);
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
            if (!row.image.empty()) {
                EXPECT_EQ(Digest(row.image), before)
                    << row.title << ": " << row.image << " was written";
            }
            EXPECT_EQ(Files(folder.empty() ? "." : folder), files)
                << row.title << ": made or moved a file";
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
    if (!Overlay())
        skipped += " overlay;";
    // erofs mounted from its image file itself, and through a loop device
    // over another image; fuse2fs, whose daemon holds whatever it holds.
    if (!Erofs("r.img", "rmnt") || !stack->Loop("rtwin", "r.img"))
        skipped += " erofs from a file (mkfs.erofs: Debian erofs-utils; Linux 6.12);";
    if (!Shell("mkfs.erofs --quiet l.img source") || !stack->Loop("l", "l.img") ||
        !stack->Mount(stack->Device("l"), "lmnt", "-t erofs -o ro"))
        skipped += " erofs through a loop device;";
    if (!HaveTool("fuse2fs") || !Image("fz.img", 16) || !Shell("mkfs.ext4 -q -F fz.img") ||
        !stack->Fuse2fs("fz.img", "fzmnt") || !Shell("echo foo > fzmnt/f") ||
        !stack->Loop("fztwin", "fz.img"))
        skipped += " fuse2fs (Debian fuse2fs);";
    if (!stack->Mount("tmpfs", "tmnt", "-t tmpfs") || !Shell("echo foo > tmnt/f"))
        skipped += " tmpfs;";
    const std::vector<Row> rows = {
        {{"bmnt/f", "btwin"}, "btrfs: another loop device over its image", shared, "b.img"},
        {{"bmnt/sub/f", "btwin"}, "the same, from a subvolume", shared, "b.img"},
        {{"bbmnt/f", "bbtwin"}, "btrfs on two devices: over the second's image", shared, "bb2.img"},
        {{"ovmnt/f", "etwin"}, "overlay: over the image of its lower layer", shared, "e.img"},
        {{"ovmnt/g", "etwin"}, "overlay: over the image of its upper layer", shared, "e.img"},
        {{"rmnt/f", "rtwin"}, "erofs mounted from a file: over that file", shared, "r.img"},
        {{"in", "rtwin"}, "the same, for another input", inUse, "r.img"},
        {{"fzmnt/f", "fztwin"}, "fuse2fs: over its image", unseen, "fz.img"},
        {{"fzmnt/f", "spare"}, "fuse2fs: any device", unseen, "spare"},
        // Controls: written.
        {{"bmnt/f", "spare"}, "btrfs onto an unrelated device", ""},
        {{"*d", "bmnt/f", "spare"}, "the same, decoding", ""},
        {{"ovmnt/g", "spare"}, "overlay onto an unrelated device", ""},
        {{"ovmnt/f", "spare"}, "the same, from its lower layer", ""},
        {{"emnt/f", "spare"}, "ext4 onto an unrelated device", ""},
        {{"tmnt/f", "spare"}, "tmpfs onto an unrelated device", ""},
        {{"rmnt/f", "spare"}, "erofs mounted from a file onto an unrelated device", ""},
        {{"lmnt/f", "spare"}, "erofs through a loop device onto an unrelated device", ""},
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
    if (!Ext4("e", "e.img", "emnt"))
        skipped += " ext4 (mkfs.ext4: Debian e2fsprogs);";
    if (!ExternalJournal())
        skipped += " ext4 with an external journal;";
    if (!ExternalLog())
        skipped += " xfs with an external log (mkfs.xfs: Debian xfsprogs);";
    // A loop device over a device, mounted: loop devices do not hold what
    // they are over.
    if (!Image("base.img", 16) || !stack->Loop("base", "base.img") ||
        !stack->Loop("over", "base") ||
        !Shell("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " +
               stack->Device("over") + " > /dev/null 2>&1") ||
        !stack->Mount(stack->Device("over"), "overmnt", "-o noatime,noinit_itable"))
        skipped += " a loop device over a device, mounted;";
    const std::vector<Row> rows = {
        {{"in", "e"}, "a device that holds a mounted file system", inUse, "e.img"},
        {{"jmnt/f", "journaltwin"},
         "a second loop device over an external journal's image",
         inUse,
         "journal.img"},
        {{"in", "journal"}, "an external journal itself", inUse, "journal.img"},
        {{"xmnt/f", "logtwin"},
         "a second loop device over an external log's image",
         shared,
         "log.img"},
        {{"in", "log"}, "an external log itself", inUse, "log.img"},
        {{"in", "logtwin"}, "the same, through a second loop device", inUse, "log.img"},
        {{"in", "base"}, "a device under a mounted loop device", inUse, "base.img"},
        {{"in", "spare"}, "an unrelated device, in use by none", ""},
        {{"jmnt/f", "spare"}, "ext4 with an external journal onto an unrelated device", ""},
        {{"xmnt/f", "spare"}, "xfs with an external log onto an unrelated device", ""},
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
    // A btrfs mounted through a node of the folder's own that was then
    // pointed at another btrfs's device: its devices are its own.
    if (!Btrfs("a", {"a1.img", "a2.img"}, "amnt", "anode") || !Btrfs("c", {"c.img"}, "cmnt") ||
        !std::filesystem::remove(Path("anode")) || !stack->Node("anode", stack->Device("c1")) ||
        !stack->Loop("apart", "a2.img", {.offset = 8 << 20, .size = 8 << 20}))
        skipped += " btrfs through a node pointed elsewhere since;";
    if (!Overlay())
        skipped += " overlay;";
    if (!ExternalJournal())
        skipped += " ext4 with an external journal;";
    if (!ExternalLog())
        skipped += " xfs with an external log (mkfs.xfs: Debian xfsprogs);";
    if (!stack->Mount("tmpfs", "tmnt", "-t tmpfs"))
        skipped += " tmpfs;";
    const std::vector<Row> rows = {
        {{"b1", "bmnt/new"}, "btrfs on the input device", within, "b.img"},
        {{"b1", "bmnt/old"}, "an old output there, not moved aside", within, "b.img"},
        {{"bb2", "bbmnt/new"}, "btrfs with the input as its second device", within, "bb2.img"},
        {{"apart", "amnt/new"},
         "a btrfs over part of the input, mounted through a node "
         "pointed elsewhere since",
         within,
         "a2.img"},
        {{"amnt/f", "apart"}, "the same, a file of it onto that part", shared, "a2.img"},
        {{"e", "ovmnt/new"}, "an overlay whose layers lie on the input", within, "e.img"},
        {{"e.img", "emnt/new"}, "ext4 mounted from the input file", within, "e.img"},
        {{"journal", "jmnt/new"}, "ext4 whose journal is the input", unseenWithin, "journal.img"},
        {{"journaltwin", "jmnt/new"},
         "ext4 whose journal lies on the input's image",
         unseenWithin,
         "journal.img"},
        {{"journal.img", "jmnt/new"},
         "ext4 whose journal lies on the input file",
         unseenWithin,
         "journal.img"},
        {{"log", "xmnt/new"}, "xfs whose log is the input", within, "log.img"},
        {{"logtwin", "xmnt/new"}, "xfs whose log lies on the input's image", within, "log.img"},
        // Controls: written.
        {{"b1", "new"}, "btrfs's device into another file system", ""},
        {{"journal", "tmnt/new"}, "a journal into tmpfs", ""},
        {{"logtwin", "tmnt/new2"}, "a second loop device over a log into tmpfs", ""},
        {{"bmnt/f", "emnt/new"}, "a file of btrfs into ext4", ""},
        {{"jmnt/f", "emnt/new2"}, "a file of ext4 with an external journal into ext4", ""},
    };
    RunRows(rows, skipped);
    if (!skipped.empty())
        GTEST_SKIP() << "rows not run:" << skipped;
}

TEST_F(FileSystemTest, AnOverlayLayerWhoseNameLeadsElsewhereCannotBeTold)
{
    std::string skipped;
    if (!Overlay())
        GTEST_SKIP() << "no overlay of an ext4 to be had here";
    // Before: the layers are the overlay's own.
    RunRows({{{"e", "ovmnt/new"}, "an overlay whose layers lie on the input", within, "e.img"}},
            skipped);
    // The ext4 unmounted lazily, held by the overlay alone, where no table
    // shows it, and its folders made again in memory at the same names.
    ASSERT_TRUE(stack->Detach("emnt"));
    ASSERT_TRUE(stack->Mount("tmpfs", "emnt", "-t tmpfs") &&
                Shell("mkdir emnt/lower emnt/upper emnt/work && echo foo > emnt/lower/f"));
    RunRows(
        {
            {{"e", "ovmnt/new"}, "the ext4's device", unseenWithin, "e.img"},
            {{"etwin", "ovmnt/new"}, "a second loop device over its image", unseenWithin, "e.img"},
            {{"e.img", "ovmnt/new"}, "its image", unseenWithin, "e.img"},
            {{"ovmnt/f", "etwin"}, "a file of the overlay onto that loop device", unseen, "e.img"},
            {{"ovmnt/g", "e"}, "onto the ext4's device", unseen, "e.img"},
            // Control: written.
            {{"in", "spare"}, "an unrelated file onto an unrelated device", ""},
        },
        skipped);
    if (!skipped.empty())
        GTEST_SKIP() << "rows not run:" << skipped;
}

// An erofs mounted from a file is trusted to lie in the file its source
// names only where that holds the mounted file system, and the kernel holds
// it open; until then, any device may be its image.
class ErofsImageTest : public FileSystemTest {
  protected:
    void SetUp() override
    {
        FileSystemTest::SetUp();
        if (!IsSkipped() && !Erofs("probe.img", "probe"))
            GTEST_SKIP() << "no erofs from a file here (mkfs.erofs: Debian erofs-utils; Linux "
                            "6.12)";
    }
};

TEST_F(ErofsImageTest, WithAnExtraDeviceItCannotBeTold)
{
    std::string skipped;
    // Its chunks on a device of their own, which no table names.
    ASSERT_TRUE(Erofs("x.img", "xmnt", "--blobdev=blob.img --chunksize=4096",
                      "device=" + Path("blob.img")));
    ASSERT_TRUE(stack->Loop("blobloop", "blob.img"));
    RunRows(
        {
            {{"xmnt/f", "blobloop"},
             "a file of it onto its extra device's image",
             unseen,
             "blob.img"},
            {{"in", "blobloop"}, "another input onto it", unseen, "blob.img"},
            {{"in", "spare"}, "another input onto any device", unseen, "spare"},
            // Control: written.
            {{"xmnt/f", "new"}, "a file of it into a new file", ""},
        },
        skipped);
    EXPECT_EQ(skipped, "");
}

TEST_F(ErofsImageTest, WhereItsNameLeadsToACopyItCannotBeTold)
{
    std::string skipped;
    ASSERT_TRUE(Erofs("r.img", "rmnt"));
    ASSERT_TRUE(stack->Loop("rloop", "r.img"));
    RunRows(
        {
            {{"rmnt/f", "rloop"}, "a file of it onto its image", shared, "r.img"},
            {{"in", "rloop"}, "another input onto its image", inUse, "r.img"},
            {{"in", "spare"}, "another input onto an unrelated device", ""},
        },
        skipped);
    // The image renamed, and a copy of it put at its name.
    ASSERT_TRUE(Shell("mv r.img moved.img && cp moved.img r.img"));
    RunRows(
        {
            {{"rmnt/f", "rloop"}, "a file of it onto its image", unseen, "moved.img"},
            {{"in", "rloop"}, "another input onto its image", unseen, "moved.img"},
            {{"in", "spare"}, "another input onto any device", unseen, "spare"},
        },
        skipped);
    EXPECT_EQ(skipped, "");
}

TEST_F(ErofsImageTest, MountedThroughAnotherProcesssDescriptorItCannotBeTold)
{
    std::string skipped;
    ASSERT_TRUE(Shell("mkfs.erofs --quiet p.img source"));
    const int image = open(Path("p.img").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(image, 0);
    // /proc/self/fd/N in mountinfo: here, this process's N; for the run,
    // its own.
    const std::string source = "/proc/self/fd/" + std::to_string(image);
    std::filesystem::create_directory(Path("pmnt"));
    const bool mounted =
        mount(source.c_str(), Path("pmnt").c_str(), "erofs", MS_RDONLY, nullptr) == 0;
    close(image);
    ASSERT_TRUE(mounted);
    stack->Adopt("pmnt");
    ASSERT_TRUE(stack->Loop("ploop", "p.img"));
    RunRows(
        {
            {{"pmnt/f", "ploop"}, "a file of it onto its image", unseen, "p.img"},
            {{"in", "ploop"}, "another input onto its image", unseen, "p.img"},
        },
        skipped);
    EXPECT_EQ(skipped, "");
}

} // namespace
