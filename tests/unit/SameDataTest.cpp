// The same-data check in process, over a /sys and a mountinfo of the
// test's own making: disks, partitions, device-mapper and md devices that
// no machine here needs to have, and the rule by which two sides' holders
// meet.
#include "SameData.h"
#include "Storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A block device in the made-up /sys: its folder under devices/, named by
// sys/dev/block/MAJOR:MINOR; a partition lies in its disk's folder.
struct FakeDevice {
    const char* path; // under sys/devices
    unsigned major;
    unsigned minor;
    bool partition;
    std::vector<const char*> slaves; // paths under sys/devices
};

class SameDataCheck : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zandrel-sys.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern + "/";
        SystemRoot = root.c_str();
        const FakeDevice devices[] = {
            {"sda", 8, 0, false, {}},
            {"sda/sda1", 8, 1, true, {}},
            {"sda/sda2", 8, 2, true, {}},
            {"sdb", 8, 16, false, {}},
            {"dm-0", 253, 0, false, {"sda/sda2"}},
            {"md0", 9, 0, false, {"sda/sda1", "sdb"}},
            {"dm-1", 253, 1, false, {"gone"}}, // a slave whose folder says nothing
        };
        fs::create_directories(root + "sys/dev/block");
        for (const FakeDevice& device : devices) {
            const std::string folder = root + "sys/devices/" + device.path;
            fs::create_directories(folder);
            const std::string number =
                std::to_string(device.major) + ":" + std::to_string(device.minor);
            std::ofstream(folder + "/dev") << number << "\n";
            if (device.partition)
                std::ofstream(folder + "/partition") << "1\n";
            for (const char* slave : device.slaves) {
                fs::create_directories(folder + "/slaves");
                fs::create_directories(root + "sys/devices/" + slave);
                fs::create_symlink(root + "sys/devices/" + slave,
                                   folder + "/slaves/" + fs::path(slave).filename().string());
            }
            fs::create_symlink(folder, root + "sys/dev/block/" + number);
        }
        fs::create_directories(root + "sys/block");
        fs::create_directories(root + "sys/fs/btrfs/1234/devices");
        fs::create_symlink(root + "sys/devices/sdb", root + "sys/fs/btrfs/1234/devices/sdb");
        fs::create_directories(root + "proc/self");
        image = root + "image";
        std::ofstream(image) << "an image";
        std::ofstream(root + "proc/self/mountinfo")
            << "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
               "21 20 0:30 / /tmp rw - tmpfs tmpfs rw\n"
               "22 20 0:40 / /data rw - btrfs /dev/sdb rw,subvol=/\n"
               "23 20 0:50 / /home/me/remote rw - fuse.sshfs me@host:/ rw\n"
               "24 20 0:60 / /mnt/image ro - erofs "
            << image << " ro\n";
    }
    void TearDown() override
    {
        SystemRoot = "/";
        fs::remove_all(root);
    }

    static struct stat Device(unsigned major, unsigned minor)
    {
        // A node of its own in /dev.
        struct stat status {};
        status.st_mode = S_IFBLK | 0600;
        status.st_rdev = makedev(major, minor);
        status.st_dev = makedev(0, 5);
        status.st_ino = 1000 * major + minor + 1;
        return status;
    }
    static struct stat File(unsigned major, unsigned minor, ino_t inode = 12)
    {
        struct stat status {};
        status.st_mode = S_IFREG | 0600;
        status.st_dev = makedev(major, minor);
        status.st_ino = inode;
        return status;
    }

    std::string root;
    std::string image;
};

const char* Named(Overlap overlap)
{
    switch (overlap) {
    case Overlap::Apart:
        return "apart";
    case Overlap::Shared:
        return "shared";
    case Overlap::InUse:
        return "in use";
    case Overlap::CannotTell:
        break;
    }
    return "cannot tell";
}

TEST_F(SameDataCheck, SidesMeetWhereTheirHoldersMayShareBytes)
{
    struct Row {
        const char* title;
        struct stat input;
        struct stat output; // a block device
        Overlap overlap;
    };
    const Row rows[] = {
        {"the next partition of a disk", Device(8, 1), Device(8, 2), Overlap::Apart},
        {"a partition's whole disk", Device(8, 1), Device(8, 0), Overlap::Shared},
        {"a disk's partition", Device(8, 0), Device(8, 2), Overlap::Shared},
        {"a device-mapper device over the partition", Device(8, 2), Device(253, 0),
         Overlap::Shared},
        {"one over the next partition", Device(8, 1), Device(253, 0), Overlap::Apart},
        {"one over the disk's partition", Device(8, 0), Device(253, 0), Overlap::Shared},
        {"an md device over two disks", Device(8, 16), Device(9, 0), Overlap::Shared},
        {"a file on a partition, its disk", File(8, 1), Device(8, 0), Overlap::Shared},
        {"a file on a partition, the next one", File(8, 1), Device(8, 2), Overlap::Apart},
        {"a file on a partition, md over it", File(8, 1), Device(9, 0), Overlap::Shared},
        {"a file of tmpfs: nowhere", File(0, 30), Device(8, 0), Overlap::Apart},
        {"a file of btrfs, its device", File(0, 40), Device(8, 16), Overlap::Shared},
        {"a file of btrfs, another disk", File(0, 40), Device(8, 0), Overlap::Apart},
        {"a file of FUSE", File(0, 50), Device(8, 0), Overlap::CannotTell},
        {"a file of no listed mount", File(0, 99), Device(8, 0), Overlap::CannotTell},
        {"a device /sys does not show", Device(8, 1), Device(8, 32), Overlap::CannotTell},
        {"a slave that says nothing", Device(8, 1), Device(253, 1), Overlap::CannotTell},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(Named(CompareData(-1, row.input, -1, row.output, true)), Named(row.overlap))
            << row.title;
}

TEST_F(SameDataCheck, ANewFileIsMadeOnlyApartFromTheInput)
{
    // The folder of the new file, by its status alone.
    struct stat image {};
    ASSERT_EQ(stat(this->image.c_str(), &image), 0);
    struct Row {
        const char* title;
        struct stat input;
        struct stat folder;
        Overlap overlap;
    };
    const Row rows[] = {
        {"a file system on the input partition", Device(8, 1), File(8, 1, 2), Overlap::Shared},
        {"on its disk", Device(8, 0), File(8, 1, 2), Overlap::Shared},
        {"btrfs on the input disk", Device(8, 16), File(0, 40, 256), Overlap::Shared},
        {"tmpfs, for an input device", Device(8, 1), File(0, 30, 2), Overlap::Apart},
        {"FUSE, for an input device", Device(8, 1), File(0, 50, 2), Overlap::CannotTell},
        {"two files of one file system", File(8, 1), File(8, 1, 2), Overlap::Apart},
        {"FUSE, for a plain file", File(8, 1), File(0, 50, 2), Overlap::Apart},
        {"a file system mounted from the input file", image, File(0, 60, 1), Overlap::Shared},
        // No input device here can be claimed, so each counts as held:
        // by a mount of a partition of it, which is seen, or by what no
        // mount shows, a journal say, which a file system on a device may
        // write.
        {"btrfs on another disk, for a disk whose partition is mounted", Device(8, 0),
         File(0, 40, 256), Overlap::Apart},
        {"the next partition, for a device no mount shows", Device(253, 0), File(8, 1, 2),
         Overlap::CannotTell},
        {"tmpfs, for a device no mount shows", Device(253, 0), File(0, 30, 2), Overlap::Apart},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(Named(CompareCreated(-1, row.input, -1, row.folder)), Named(row.overlap))
            << row.title;
}

TEST_F(SameDataCheck, ABtrfsOfMoreMembersThanAreFollowedCannotBeTold)
{
    const std::string members = root + "sys/fs/btrfs/5678/devices/";
    fs::create_directories(members);
    for (std::size_t i = 0; i <= std::size(Devices{}.list); ++i) { // one past the list
        const std::string folder = root + "sys/devices/virtual/m" + std::to_string(i);
        fs::create_directories(folder);
        std::ofstream(folder + "/dev") << "7:" << i << "\n";
        fs::create_symlink(folder, members + "m" + std::to_string(i));
    }
    std::ofstream(root + "proc/self/mountinfo", std::ios::app)
        << "25 20 0:70 / /scratch rw - btrfs /dev/m0 rw,subvol=/\n";
    EXPECT_STREQ(Named(CompareData(-1, File(0, 70), -1, Device(8, 0), true)), "cannot tell");
}

TEST(OverlapReason, NamesEachRefusal)
{
    EXPECT_EQ(OverlapReason(Overlap::Apart, false), nullptr);
    EXPECT_STREQ(OverlapReason(Overlap::Shared, false), "is the input itself");
    EXPECT_STREQ(OverlapReason(Overlap::Shared, true), "lies within the input");
    EXPECT_STREQ(OverlapReason(Overlap::InUse, false), "in use");
    EXPECT_STREQ(OverlapReason(Overlap::CannotTell, true),
                 "cannot tell whether it overlaps the input");
}

} // namespace
