#include "SameData.h"

#include "Descriptors.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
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

// Storage stacks a few levels deep; one deeper than this cannot be told.
constexpr std::size_t MostHolders = 64;

// Everything that holds a side's bytes, and how: a bounded graph rather
// than a chain, as a device-mapper device may lie on several devices.
struct Holders {
    Holder list[MostHolders];
    std::size_t count = 0;
    bool blind = false; // a holder could not be followed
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

bool Exists(const char* folder, const char* name)
{
    char path[128];
    std::snprintf(path, sizeof path, "%s/%s", folder, name);
    return access(path, F_OK) == 0;
}

// Reads a sysfs file into text, NUL-terminated; false when it cannot be
// read.
bool ReadText(const char* path, char* text, std::size_t size)
{
    const int fd = AboveStandardStreams(open(path, O_RDONLY | O_CLOEXEC));
    if (fd < 0)
        return false;
    const ssize_t got = read(fd, text, size - 1);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    return true;
}

// The first line of a sysfs file, without its line end; false unless it
// was read whole, line end and all.
bool ReadLine(const char* path, char* text, std::size_t size)
{
    if (!ReadText(path, text, size))
        return false;
    char* end = std::strchr(text, '\n');
    if (end == nullptr)
        return false;
    *end = '\0';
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

// A descriptor on the block device device, opened through the node that
// the kernel names for it in /dev and checked to be that device; -1 when
// none can be had.
int OpenDevice(dev_t device, const char* folder)
{
    char path[128];
    std::snprintf(path, sizeof path, "%s/uevent", folder);
    char events[512];
    if (!ReadText(path, events, sizeof events))
        return -1;
    const char* name = std::strstr(events, "DEVNAME=");
    if (name == nullptr)
        return -1;
    name += std::strlen("DEVNAME=");
    char node[128];
    std::snprintf(node, sizeof node, "/dev/%.*s", static_cast<int>(std::strcspn(name, "\n")), name);
    int held = AboveStandardStreams(open(node, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (held >= 0 &&
        (fstat(held, &status) != 0 || !S_ISBLK(status.st_mode) || status.st_rdev != device))
        CloseIfOpen(held);
    return held;
}

// What the loop device open at fd is over, as the device itself tells:
// by inode, whatever has become of its name; a device node counts as the
// device it names. False when fd is no loop device in use.
bool AskedBacking(int fd, Storage& backing)
{
    loop_info64 info{};
    if (fd < 0 || ioctl(fd, LOOP_GET_STATUS64, &info) != 0)
        return false;
    backing = info.lo_rdevice != 0
                  ? Device(static_cast<dev_t>(info.lo_rdevice))
                  : Storage{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode)};
    return true;
}

// What the loop device of the sysfs folder is over, by the name sysfs
// gives; false when the name cannot be read or leads nowhere.
bool NamedBacking(const char* folder, Storage& backing)
{
    char path[320];
    std::snprintf(path, sizeof path, "%s/loop/backing_file", folder);
    char name[PATH_MAX + 1];
    struct stat status {};
    if (!ReadLine(path, name, sizeof name) || stat(name, &status) != 0)
        return false;
    backing =
        S_ISBLK(status.st_mode) ? Device(status.st_rdev) : Storage{status.st_dev, status.st_ino};
    return true;
}

void Add(Holders& holders, Storage storage, Storage part, Within how, int held);

// Adds what holds the block device storage: its whole disk for a
// partition, what a loop device is over, what a device-mapper or md device
// lies on. held is a descriptor open on it, or -1.
void AddDeviceHolders(Holders& holders, Storage storage, int held)
{
    char folder[64];
    SysfsFolder(folder, storage.device);
    if (access(folder, F_OK) != 0) {
        holders.blind = true; // no /sys, or a device it does not show
        return;
    }
    if (Exists(folder, "partition")) {
        char disk[80];
        std::snprintf(disk, sizeof disk, "%s/..", folder);
        const dev_t whole = DeviceIn(disk);
        if (whole == 0)
            holders.blind = true;
        else
            Add(holders, Device(whole), storage, Within::Partition, -1);
        return;
    }
    // A loop device tells by itself what it is over; the name /sys gives
    // may be too long to read, or lead elsewhere (a folder mounted over the
    // backing's).
    const bool loop = Exists(folder, "loop");
    if (loop || held >= 0) {
        const int fd = held >= 0 ? held : OpenDevice(storage.device, folder);
        Storage backing;
        bool known = AskedBacking(fd, backing);
        if (fd != held)
            close(fd);
        if (!known && loop)
            known = NamedBacking(folder, backing);
        if (known)
            Add(holders, backing, storage, Within::Backing, -1);
        else if (loop)
            holders.blind = true;
    }
    char path[96];
    std::snprintf(path, sizeof path, "%s/slaves", folder);
    DIR* slaves = opendir(path);
    if (slaves == nullptr) {
        holders.blind = holders.blind || errno != ENOENT;
        return;
    }
    while (const dirent* entry = readdir(slaves)) {
        if (entry->d_name[0] == '.')
            continue;
        char slave[sizeof path + sizeof entry->d_name];
        std::snprintf(slave, sizeof slave, "%s/%s", path, entry->d_name);
        if (const dev_t device = DeviceIn(slave))
            Add(holders, Device(device), storage, Within::Backing, -1);
        else
            holders.blind = true;
    }
    closedir(slaves);
}

// Adds storage as holding part, and then what holds storage, once.
void Add(Holders& holders, Storage storage, Storage part, Within how, int held)
{
    bool known = false;
    for (std::size_t i = 0; i < holders.count; ++i) {
        const Holder& holder = holders.list[i];
        if (holder.storage == storage && holder.part == part && holder.how == how)
            return;
        known = known || holder.storage == storage;
    }
    if (holders.count == MostHolders) {
        holders.blind = true;
        return;
    }
    holders.list[holders.count++] = {storage, part, how};
    if (known)
        return;
    // A file's file system lies on a block device unless its device number
    // is an anonymous one (major 0: tmpfs, btrfs, FUSE...), which names none.
    if (storage.inode == 0)
        AddDeviceHolders(holders, storage, held);
    else if (major(storage.device) != 0)
        Add(holders, Device(storage.device), storage, Within::FileSystem, -1);
}

// The holders of what status describes, open at fd: a block device, a
// file, or a folder, for a file to be created in it: nothing lies over a
// folder, so it stands for the new file, which no other holder holds.
Holders HoldersOf(int fd, const struct stat& status)
{
    Holders holders;
    const bool device = S_ISBLK(status.st_mode);
    const Storage self = device ? Device(status.st_rdev) : Storage{status.st_dev, status.st_ino};
    Add(holders, self, self, Within::Itself, device ? fd : -1);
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

namespace {

Overlap Compare(int in, const struct stat& input, int out, const struct stat& output)
{
    const Holders inputs = HoldersOf(in, input);
    const Holders outputs = HoldersOf(out, output);
    for (std::size_t i = 0; i < inputs.count; ++i) {
        for (std::size_t o = 0; o < outputs.count; ++o) {
            const Holder& one = inputs.list[i];
            const Holder& other = outputs.list[o];
            if (one.storage == other.storage && MeetIn(one, other))
                return Overlap::Shared;
        }
    }
    return inputs.blind || outputs.blind ? Overlap::CannotTell : Overlap::Apart;
}

} // namespace

Overlap CompareData(int in, const struct stat& input, int out, const struct stat& output)
{
    if (input.st_dev == output.st_dev && input.st_ino == output.st_ino)
        return Overlap::Shared;
    if (!S_ISBLK(output.st_mode))
        return Overlap::Apart; // a pipe or character device holds no file
    return Compare(in, input, out, output);
}

Overlap CompareCreated(int in, const struct stat& input, int folder)
{
    if (!S_ISBLK(input.st_mode))
        return Overlap::Apart; // two files of one file system lie apart
    struct stat status {};
    if (fstat(folder, &status) != 0)
        return Overlap::CannotTell;
    return Compare(in, input, -1, status);
}

const char* OverlapReason(Overlap overlap, bool created)
{
    switch (overlap) {
    case Overlap::Apart:
        return nullptr;
    case Overlap::Shared:
        return created ? "lies within the input" : "is the input itself";
    case Overlap::CannotTell:
        break;
    }
    return "cannot tell whether it overlaps the input";
}
