// The same-data check in process, over a /sys and a mountinfo of the
// test's own making: disks, partitions, device-mapper and md devices that
// no machine here needs to have, and the rule by which two sides' holders
// meet. No device here can be claimed, so each counts as held.
#include "SameData.h"
#include "Storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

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
        const FakeDevice devices[] = {
            {"sda", 8, 0, false, {}},
            {"sda/sda1", 8, 1, true, {}},
            {"sda/sda2", 8, 2, true, {}},
            {"sdb", 8, 16, false, {}},
            {"sdc", 8, 32, false, {}},
            {"dm-0", 253, 0, false, {"sda/sda2"}},
            {"md0", 9, 0, false, {"sda/sda1", "sdb"}},
            {"dm-1", 253, 1, false, {"gone"}}, // a slave whose folder says nothing
            {"dm-2", 253, 2, false, {}},
            {"sdf", 8, 80, false, {}},
            {"dm-3", 253, 3, false, {"sdf"}},
        };
        for (const FakeDevice& device : devices)
            AddDevice(device);
        // Slaves that cannot be listed, and a number cut short of its line end.
        std::ofstream(root + "sys/devices/dm-2/slaves") << "not a folder\n";
        std::ofstream(root + "sys/devices/sdf/dev", std::ios::trunc) << "8:80";
        fs::create_directories(root + "sys/fs/btrfs/1234/devices");
        fs::create_symlink(root + "sys/devices/sdc", root + "sys/fs/btrfs/1234/devices/sdc");
        fs::create_directories(root + "proc/self");
        std::ofstream(root + "proc/partitions") << "major minor  #blocks  name\n\n"
                                                   "   8        0    1048576 sda\n"
                                                   "   8        1     524288 sda1\n";
        // A name with a space, which mountinfo escapes.
        image = root + "an image";
        std::ofstream(image) << "an image";
        std::ofstream(root + "proc/self/mountinfo")
            << "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
               "21 20 0:30 / /tmp rw - tmpfs tmpfs rw\n"
               "22 20 0:40 / /data rw - btrfs /dev/sdc rw,subvol=/\n"
               "23 20 0:50 / /home/me/remote rw - fuse.sshfs me@host:/ rw\n"
               "25 20 253:0 / /vg rw - ext4 /dev/mapper/vg rw\n"
               "26 20 8:48 / /x rw - xfs /dev/sdd rw,journal_dev=2064\n"
               "27 20 8:49 / /y rw - xfs /dev/sdd1 rw,logdev=relative\n"
               "28 20 8:50 / /z rw - ext4 /dev/sdd2 rw,journal_path=/dev/fd/3\n"
               "29 20 8:51 / /w rw - weird /dev/sdd3 rw,store=/srv/blob\n"
               "30 20 0:80 / /ov rw - overlay overlay rw,xino=off\n";
    }
    void TearDown() override
    {
        fs::remove_all(root);
    }

    void AddDevice(const FakeDevice& device) const
    {
        const std::string folder = root + "sys/devices/" + device.path;
        fs::create_directories(folder);
        const std::string number =
            std::to_string(device.major) + ":" + std::to_string(device.minor);
        std::ofstream(folder + "/dev") << number << "\n";
        if (device.partition)
            std::ofstream(folder + "/partition") << "1\n";
        const std::string name = fs::path(device.path).filename().string();
        for (const char* slave : device.slaves) {
            fs::create_directories(folder + "/slaves");
            fs::create_directories(root + "sys/devices/" + slave + "/holders");
            fs::create_symlink(root + "sys/devices/" + slave,
                               folder + "/slaves/" + fs::path(slave).filename().string());
            fs::create_symlink(folder, root + "sys/devices/" + slave + "/holders/" + name);
        }
        fs::create_directories(root + "sys/dev/block");
        fs::create_symlink(folder, root + "sys/dev/block/" + number);
    }

    // A picture of the made-up system, read anew.
    StorageView View() const
    {
        StorageView view;
        view.root = root.c_str();
        return view;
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

    // An erofs mounted from the image, which nothing here can check to be
    // the one the kernel reads.
    void MountImage() const
    {
        std::ofstream(root + "proc/self/mountinfo", std::ios::app)
            << "24 20 0:60 / /mnt/image ro - erofs " << root << "an\\040image ro\n";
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
        {"a file of btrfs that cannot be asked its devices", File(0, 40), Device(8, 0),
         Overlap::CannotTell},
        {"a file of FUSE", File(0, 50), Device(8, 0), Overlap::CannotTell},
        {"a file of no listed mount", File(0, 99), Device(8, 0), Overlap::CannotTell},
        {"a device /sys does not show", Device(8, 1), Device(8, 64), Overlap::CannotTell},
        {"a slave that says nothing", Device(8, 1), Device(253, 1), Overlap::CannotTell},
        {"a journal a mount option gives by number", File(8, 48), Device(8, 16), Overlap::Shared},
        {"a log device by a relative name", File(8, 49), Device(8, 16), Overlap::CannotTell},
        {"a journal by another process's descriptor", File(8, 50), Device(8, 16),
         Overlap::CannotTell},
        {"storage an option of an unknown kind names", File(8, 51), Device(8, 16),
         Overlap::CannotTell},
        {"an overlay whose options name no layer", File(0, 80), Device(8, 16), Overlap::CannotTell},
        {"a device whose slaves cannot be listed", Device(8, 1), Device(253, 2),
         Overlap::CannotTell},
        {"a slave whose number is cut short", Device(8, 1), Device(253, 3), Overlap::CannotTell},
    };
    for (const Row& row : rows) {
        StorageView view = View();
        EXPECT_STREQ(Named(CompareData(view, -1, row.input, -1, row.output, true)),
                     Named(row.overlap))
            << row.title;
    }
    // Any device may hold the image of an erofs mounted from a file, while
    // it cannot be told which.
    MountImage();
    StorageView view = View();
    EXPECT_STREQ(Named(CompareData(view, -1, Device(8, 1), -1, Device(8, 2), true)), "cannot tell");
}

TEST_F(SameDataCheck, ANewFileIsMadeOnlyApartFromTheInput)
{
    MountImage();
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
        {"tmpfs, for an input device", Device(8, 1), File(0, 30, 2), Overlap::Apart},
        {"FUSE, for an input device", Device(8, 1), File(0, 50, 2), Overlap::CannotTell},
        {"two files of one file system", File(8, 1), File(8, 1, 2), Overlap::Apart},
        {"FUSE, for a plain file", File(8, 1), File(0, 50, 2), Overlap::Apart},
        {"a file system mounted from the input file, named with an escape", image, File(0, 60, 1),
         Overlap::Shared},
        // Each input device counts as held: by what a mount, a btrfs or a
        // stack over it shows, or by what none does, a journal say, which a
        // file system on a device may write.
        {"another disk, for a disk whose partitions are mounted or stacked over", Device(8, 0),
         File(8, 16, 2), Overlap::Apart},
        {"another disk, for a btrfs member", Device(8, 32), File(8, 16, 2), Overlap::Apart},
        {"the next partition, for a device no mount shows", Device(9, 0), File(8, 2, 2),
         Overlap::CannotTell},
        {"tmpfs, for a device no mount shows", Device(9, 0), File(0, 30, 2), Overlap::Apart},
    };
    for (const Row& row : rows) {
        StorageView view = View();
        EXPECT_STREQ(Named(CompareCreated(view, -1, row.input, -1, row.folder)), Named(row.overlap))
            << row.title;
    }
}

TEST_F(SameDataCheck, WhatCannotBeListedCannotBeTold)
{
    // An input device seen as mounted, beside a folder on another disk:
    // apart, but only once every loop device has been looked at.
    {
        StorageView view = View();
        EXPECT_STREQ(Named(CompareCreated(view, -1, Device(8, 1), -1, File(8, 16, 2))), "apart");
    }
    fs::remove(root + "proc/partitions");
    StorageView view = View();
    EXPECT_STREQ(Named(CompareCreated(view, -1, Device(8, 1), -1, File(8, 16, 2))), "cannot tell");
    EXPECT_STREQ(Named(CompareData(view, -1, File(8, 1), -1, Device(8, 16), true)), "cannot tell");
}

TEST_F(SameDataCheck, ADeviceOverMoreDevicesThanAreFollowedCannotBeTold)
{
    std::vector<const char*> slaves;
    std::vector<std::string> names;
    names.reserve(MostHolders);
    for (std::size_t i = 0; i < MostHolders; ++i) { // one past the bound, with md1 itself
        names.push_back("virtual/m" + std::to_string(i));
        AddDevice({names.back().c_str(), 7, static_cast<unsigned>(i), false, {}});
        slaves.push_back(names.back().c_str());
    }
    AddDevice({"md1", 9, 1, false, slaves});
    StorageView view = View();
    EXPECT_STREQ(Named(CompareData(view, -1, Device(8, 0), -1, Device(9, 1), true)), "cannot tell");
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
