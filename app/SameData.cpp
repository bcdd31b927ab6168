#include "SameData.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What holds bytes: a block device (inode 0), or a file by its file
// system's device and its inode.
struct Storage {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Storage&) const = default;
};

// How a holder holds what lies within it.
enum class Within {
    Itself,     // the start of a chain
    FileSystem, // a file in the file system on a block device
    Partition,  // a partition in its whole disk
    Backing,    // a loop, device-mapper or md device in what carries its
                // bytes: writing the one writes the other
};

struct Holder {
    Storage storage;
    Storage part; // what lies within it, on this way down
    Within how;
};

// Storage stacks a few levels deep; past this, what is not looked at is
// not recognised.
constexpr std::size_t MostHolders = 64;

// Everything that holds a side's bytes, and how: a bounded graph rather
// than a chain, as a device-mapper device may lie on several devices.
struct Holders {
    Holder list[MostHolders];
    std::size_t count = 0;
};

Storage Device(dev_t device)
{
    return {device, 0};
}

// The sysfs folder of the block device device.
void SysfsFolder(char (&folder)[64], dev_t device)
{
    std::snprintf(folder, sizeof folder, "/sys/dev/block/%u:%u", major(device), minor(device));
}

// Reads the first line of a sysfs file into text, without its line end;
// false when it cannot be read.
bool ReadLine(const char* path, char* text, std::size_t size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t got = read(fd, text, size - 1);
    close(fd);
    if (got <= 0)
        return false;
    std::size_t length = static_cast<std::size_t>(got);
    if (text[length - 1] == '\n')
        --length;
    text[length] = '\0';
    return true;
}

// The block device that sysfs names in the file dev of folder ("8:16"); 0
// when it cannot be read.
dev_t DeviceIn(const char* folder)
{
    char path[320];
    std::snprintf(path, sizeof path, "%s/dev", folder);
    char text[32];
    unsigned major = 0;
    unsigned minor = 0;
    if (!ReadLine(path, text, sizeof text) || std::sscanf(text, "%u:%u", &major, &minor) != 2)
        return 0;
    return makedev(major, minor);
}

// What a loop device's backing, found by name or by descriptor, stands
// for: a device node counts as the device it names.
Storage BackingOf(const struct stat& backing)
{
    if (S_ISBLK(backing.st_mode))
        return Device(backing.st_rdev);
    return {backing.st_dev, backing.st_ino};
}

// What the loop device of the sysfs folder is over, by the name sysfs
// gives; false when it is no loop device or the name leads nowhere.
bool NamedBacking(const char* folder, Storage& backing)
{
    char path[320];
    std::snprintf(path, sizeof path, "%s/loop/backing_file", folder);
    char name[PATH_MAX];
    struct stat status {};
    if (!ReadLine(path, name, sizeof name) || stat(name, &status) != 0)
        return false;
    backing = BackingOf(status);
    return true;
}

void Add(Holders& holders, Storage storage, Storage part, Within how, int held);

// Adds what holds storage: for a file, the block device its file system
// is on (when its device number names one); for a block device, its whole
// disk, what a loop device is over and what a device-mapper or md device
// lies on. held is a descriptor open on storage, or -1.
void AddHoldersOf(Holders& holders, Storage storage, int held)
{
    char folder[64];
    SysfsFolder(folder, storage.device);
    if (storage.inode != 0) {
        if (access(folder, F_OK) == 0)
            Add(holders, Device(storage.device), storage, Within::FileSystem, -1);
        return;
    }
    char path[320];
    std::snprintf(path, sizeof path, "%s/partition", folder);
    const bool partition = access(path, F_OK) == 0;
    if (partition) {
        std::snprintf(path, sizeof path, "%s/..", folder);
        if (const dev_t whole = DeviceIn(path))
            Add(holders, Device(whole), storage, Within::Partition, -1);
    }
    // A loop device held open tells by inode what it is over, whatever has
    // become of that name since; one further down tells by the name alone.
    // A partition would answer for its disk, which it lies in only in part.
    loop_info64 info{};
    if (held >= 0 && !partition && ioctl(held, LOOP_GET_STATUS64, &info) == 0) {
        const Storage backing = info.lo_rdevice != 0 ? Device(static_cast<dev_t>(info.lo_rdevice))
                                                     : Storage{static_cast<dev_t>(info.lo_device),
                                                               static_cast<ino_t>(info.lo_inode)};
        Add(holders, backing, storage, Within::Backing, -1);
    }
    Storage backing;
    if (NamedBacking(folder, backing))
        Add(holders, backing, storage, Within::Backing, -1);
    std::snprintf(path, sizeof path, "%s/slaves", folder);
    if (DIR* slaves = opendir(path)) {
        while (const dirent* entry = readdir(slaves)) {
            if (entry->d_name[0] == '.')
                continue;
            char slave[sizeof path + sizeof entry->d_name];
            std::snprintf(slave, sizeof slave, "%s/%s", path, entry->d_name);
            if (const dev_t device = DeviceIn(slave))
                Add(holders, Device(device), storage, Within::Backing, -1);
        }
        closedir(slaves);
    }
}

// Adds storage as holding part, and then what holds storage, once.
void Add(Holders& holders, Storage storage, Storage part, Within how, int held)
{
    if (holders.count == MostHolders)
        return;
    bool known = false;
    for (std::size_t i = 0; i < holders.count; ++i) {
        const Holder& holder = holders.list[i];
        if (holder.storage == storage && holder.part == part && holder.how == how)
            return;
        known = known || holder.storage == storage;
    }
    holders.list[holders.count++] = {storage, part, how};
    if (!known)
        AddHoldersOf(holders, storage, held);
}

Holders HoldersOf(int fd, const struct stat& status)
{
    Holders holders;
    const Storage self =
        S_ISBLK(status.st_mode) ? Device(status.st_rdev) : Storage{status.st_dev, status.st_ino};
    Add(holders, self, self, Within::Itself, S_ISBLK(status.st_mode) ? fd : -1);
    return holders;
}

// Whether the two sides' bytes may meet in the holder that both have, by
// the parts they come to it through. A side that is itself the holder
// lies within the other. Two files of one file system lie apart, and so
// do two partitions of one disk (the kernel lets none overlap); anything
// else may share bytes: two loop devices over one file may cover the
// same range, and a partition of a device holds some of the file system
// on the whole of it. One part for both is judged where it is itself
// the holder.
bool MeetIn(const Holder& one, const Holder& other)
{
    if (one.how == Within::Itself || other.how == Within::Itself)
        return true;
    if (one.part == other.part)
        return false;
    return one.how != other.how || one.how == Within::Backing;
}

} // namespace

bool SameData(int in, const struct stat& input, int out, const struct stat& output)
{
    if (input.st_dev == output.st_dev && input.st_ino == output.st_ino)
        return true;
    if (!S_ISBLK(output.st_mode))
        return false;
    const Holders inputs = HoldersOf(in, input);
    const Holders outputs = HoldersOf(out, output);
    for (std::size_t i = 0; i < inputs.count; ++i) {
        for (std::size_t o = 0; o < outputs.count; ++o) {
            const Holder& one = inputs.list[i];
            const Holder& other = outputs.list[o];
            if (one.storage == other.storage && MeetIn(one, other))
                return true;
        }
    }
    return false;
}
