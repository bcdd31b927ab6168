#include "SameData.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The block device that sysfs names in the file dev of folder ("8:16"); 0
// when it cannot be read.
dev_t DeviceIn(const char* folder)
{
    char path[96];
    std::snprintf(path, sizeof path, "%s/dev", folder);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    unsigned major = 0;
    unsigned minor = 0;
    if (got <= 0 || std::sscanf(text, "%u:%u", &major, &minor) != 2)
        return 0;
    return makedev(major, minor);
}

// The whole disk that the block device device is a partition of, or
// device itself: sysfs keeps a partition's folder in its disk's.
dev_t WholeDisk(dev_t device)
{
    char folder[64];
    std::snprintf(folder, sizeof folder, "/sys/dev/block/%u:%u", major(device), minor(device));
    char partition[80];
    std::snprintf(partition, sizeof partition, "%s/partition", folder);
    if (access(partition, F_OK) != 0)
        return device;
    char disk[80];
    std::snprintf(disk, sizeof disk, "%s/..", folder);
    const dev_t whole = DeviceIn(disk);
    return whole != 0 ? whole : device;
}

// The file that the loop device open at fd (or a partition of one) reads
// and writes, by device and inode; false when fd is no loop device.
bool LoopBacking(int fd, dev_t& device, ino_t& inode)
{
    loop_info64 info{};
    if (ioctl(fd, LOOP_GET_STATUS64, &info) != 0)
        return false;
    device = static_cast<dev_t>(info.lo_device);
    inode = static_cast<ino_t>(info.lo_inode);
    return true;
}

} // namespace

bool SameData(int in, const struct stat& input, int out, const struct stat& output)
{
    if (input.st_dev == output.st_dev && input.st_ino == output.st_ino)
        return true;
    if (!S_ISBLK(output.st_mode))
        return false;
    if (S_ISBLK(input.st_mode) &&
        (input.st_rdev == output.st_rdev || WholeDisk(input.st_rdev) == output.st_rdev ||
         WholeDisk(output.st_rdev) == input.st_rdev))
        return true;
    dev_t device = 0;
    ino_t inode = 0;
    if (!LoopBacking(out, device, inode))
        return false;
    if (S_ISREG(input.st_mode))
        return input.st_dev == device && input.st_ino == inode;
    dev_t inputDevice = 0;
    ino_t inputInode = 0;
    return LoopBacking(in, inputDevice, inputInode) && inputDevice == device && inputInode == inode;
}
