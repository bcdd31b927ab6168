#include "SameData.h"

#include "Descriptors.h"
#include "Storage.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What holds bytes: a block device, or a file system that has none of its
// own (tmpfs, btrfs, overlay: an anonymous device number, major 0), by its
// device number and inode 0; or a file, by its file system's device and
// its inode.
struct Storage {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Storage&) const = default;
};

Storage Device(dev_t device)
{
    return {device, 0};
}

Storage FileOf(const struct stat& status)
{
    return {status.st_dev, status.st_ino};
}

// How a holder holds what lies within it.
enum class Within {
    Itself,     // the start of a graph
    FileSystem, // a file or folder in its file system; a file system on
                // its devices or in its layers' folders
    Partition,  // a partition in its whole disk
    Backing,    // a loop, device-mapper or md device in what carries its
                // bytes, or a file system in the file it is mounted from:
                // writing the one writes the other
};

struct Holder {
    Storage storage;
    Storage part; // what lies within it, on this way down
    Within how;
};

// Storage stacks a few levels deep; one deeper than this cannot be told.
constexpr std::size_t MostHolders = 64;

// Everything that holds a side's bytes, and how: a bounded graph rather
// than a chain, as a device-mapper device may lie on several devices, and
// a file system on several devices or layers.
struct Holders {
    Holder list[MostHolders];
    std::size_t count = 0;
    bool untold = false; // some holder could not be followed
};

void Add(Holders& holders, Storage storage, Storage part, Within how, int fd);

// Whether fd is a loop device in use, and if so what it is over.
bool AskLoop(int fd, Storage& backing)
{
    loop_info64 info{};
    if (fd < 0 || ioctl(fd, LOOP_GET_STATUS64, &info) != 0)
        return false;
    backing = info.lo_rdevice != 0
                  ? Device(static_cast<dev_t>(info.lo_rdevice))
                  : Storage{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode)};
    return true;
}

// What the loop device device, whose sysfs folder is folder, is over, as
// the device tells (by inode, whatever has become of its name): through fd
// when that is open on it, else through its node in /dev; where neither can
// be had, as /sys names it. False when none says. A file backing that /sys
// names is also opened, at named, for its own file system to be found by.
bool LoopBacking(int fd, dev_t device, int folder, Storage& backing, int& named)
{
    const bool loop = HasEntry(folder, "loop");
    bool asked = AskLoop(fd, backing);
    if (!asked && loop) {
        int node = OpenDeviceNode(device, folder, O_RDONLY | O_NONBLOCK);
        asked = AskLoop(node, backing);
        CloseIfOpen(node);
    }
    ByteString name;
    struct stat status {};
    if (loop && ReadLine(folder, "loop/backing_file", name) &&
        (named = AboveStandardStreams(open(name.c_str(), O_PATH | O_CLOEXEC))) >= 0 &&
        fstat(named, &status) == 0) {
        const Storage found = S_ISBLK(status.st_mode) ? Device(status.st_rdev) : FileOf(status);
        if (!asked) {
            backing = found;
            return true;
        }
        if (found == backing)
            return true; // the name leads to what the device is over
    }
    CloseIfOpen(named);
    return asked;
}

// Adds what holds the block device device: its whole disk for a partition,
// what a loop device is over, what a device-mapper or md device lies on.
// fd is a descriptor on it, or -1.
void AddDeviceHolders(Holders& holders, dev_t device, int fd)
{
    const int folder = OpenDeviceFolder(device);
    if (folder < 0) {
        holders.untold = true; // no /sys, or a device it does not show
        return;
    }
    if (HasEntry(folder, "partition")) {
        int disk = AboveStandardStreams(openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        const dev_t whole = disk >= 0 ? FolderDevice(disk) : 0;
        CloseIfOpen(disk);
        if (whole == 0)
            holders.untold = true;
        else
            Add(holders, Device(whole), Device(device), Within::Partition, -1);
        close(folder);
        return;
    }
    // A loop device tells by itself what it is over; the name /sys gives
    // may be too long to read, or lead elsewhere (a folder mounted over the
    // backing's).
    const bool loop = HasEntry(folder, "loop");
    if (loop || fd >= 0) {
        Storage backing;
        int named = -1;
        const bool known = LoopBacking(fd, device, folder, backing, named);
        if (known)
            Add(holders, backing, Device(device), Within::Backing, named);
        else if (loop)
            holders.untold = true;
        CloseIfOpen(named);
    }
    ByteString slaves;
    if (ListFolder(folder, "slaves", slaves)) {
        for (std::string_view rest = slaves; !rest.empty();) {
            const std::string_view name = rest.substr(0, rest.find('\0'));
            rest.remove_prefix(name.size() + 1);
            const ByteString path = "slaves/" + ByteString(name);
            int slave = AboveStandardStreams(
                openat(folder, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            const dev_t lower = slave >= 0 ? FolderDevice(slave) : 0;
            CloseIfOpen(slave);
            if (lower == 0)
                holders.untold = true;
            else
                Add(holders, Device(lower), Device(device), Within::Backing, -1);
        }
    } else if (errno != ENOENT) {
        holders.untold = true;
    }
    close(folder);
}

// Adds what holds the file system on the anonymous device device, as its
// mount tells: nothing for one in memory, a btrfs file system's devices,
// an overlay's layer folders, the file a file system is mounted from.
// Anything else (FUSE, whose daemon holds whatever it holds; a network file
// system; a type unknown here) cannot be followed. fd is a descriptor on a
// file in it, or -1.
void AddMountHolders(Holders& holders, dev_t device, int fd)
{
    Mount mount;
    if (!FindMount(fd, device, mount)) {
        holders.untold = true;
        return;
    }
    if (InMemory(mount.type))
        return;
    const Storage self = Device(device);
    // A file system mounted from a file lies in that file: erofs, say, or a
    // FUSE daemon's image, whatever else that daemon holds.
    bool followed = false;
    struct stat status {};
    if (mount.source.starts_with('/') && stat(mount.source.c_str(), &status) == 0 &&
        S_ISREG(status.st_mode)) {
        int file = AboveStandardStreams(open(mount.source.c_str(), O_PATH | O_CLOEXEC));
        if (file >= 0 && fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
            Add(holders, FileOf(status), self, Within::Backing, file);
            followed = !mount.type.view().starts_with("fuse");
        }
        CloseIfOpen(file);
    }
    if (mount.type == "btrfs") {
        Devices members;
        followed = BtrfsMembers(mount.source, members);
        for (std::size_t i = 0; i < members.count; ++i)
            Add(holders, Device(members.list[i]), self, Within::FileSystem, -1);
    } else if (mount.type == "overlay") {
        ByteString layers;
        followed = OverlayLayers(mount.options, layers);
        for (std::string_view rest = layers; followed && !rest.empty();) {
            const std::string_view name = rest.substr(0, rest.find('\0'));
            rest.remove_prefix(name.size() + 1);
            int layer = AboveStandardStreams(
                open(ByteString(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            followed = layer >= 0 && fstat(layer, &status) == 0;
            if (followed)
                Add(holders, FileOf(status), self, Within::FileSystem, layer);
            CloseIfOpen(layer);
        }
    }
    holders.untold = holders.untold || !followed;
}

// Adds storage as holding part, and then, once, what holds storage: a
// file's file system, a block device's holders, a device-less file
// system's. fd is a descriptor on storage (on a file in it, for a file
// system without a device of its own), or -1.
void Add(Holders& holders, Storage storage, Storage part, Within how, int fd)
{
    bool known = false;
    for (std::size_t i = 0; i < holders.count; ++i) {
        const Holder& holder = holders.list[i];
        if (holder.storage == storage && holder.part == part && holder.how == how)
            return;
        known = known || holder.storage == storage;
    }
    if (holders.count == MostHolders) {
        holders.untold = true;
        return;
    }
    holders.list[holders.count++] = {storage, part, how};
    if (known)
        return;
    if (storage.inode != 0) // a file: in its file system, found through fd
        Add(holders, Device(storage.device), storage, Within::FileSystem,
            major(storage.device) == 0 ? fd : -1);
    else if (major(storage.device) != 0)
        AddDeviceHolders(holders, storage.device, fd);
    else
        AddMountHolders(holders, storage.device, fd);
}

// The holders of what status describes, open at fd (or -1): a block
// device, a file, or a folder, for a file to be created in it: nothing lies
// over a folder, so it stands for the new file, which no other holder holds.
Holders HoldersOf(int fd, const struct stat& status)
{
    Holders holders;
    const bool device = S_ISBLK(status.st_mode);
    const Storage self = device ? Device(status.st_rdev) : FileOf(status);
    Add(holders, self, self, Within::Itself, fd);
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
bool MayShareBytes(const Holder& one, const Holder& other)
{
    if (one.how == Within::Itself || other.how == Within::Itself)
        return true;
    if (one.part == other.part)
        return false;
    return one.how != other.how || one.how == Within::Backing;
}

bool Meet(const Holders& ones, const Holders& others)
{
    for (std::size_t i = 0; i < ones.count; ++i)
        for (std::size_t o = 0; o < others.count; ++o)
            if (ones.list[i].storage == others.list[o].storage &&
                MayShareBytes(ones.list[i], others.list[o]))
                return true;
    return false;
}

Overlap Compare(const Holders& inputs, const Holders& outputs)
{
    if (Meet(inputs, outputs))
        return Overlap::Shared;
    return inputs.untold || outputs.untold ? Overlap::CannotTell : Overlap::Apart;
}

} // namespace

namespace {

// Whether the block device device is held by a file system, its journal or
// log, or another device: the kernel refuses an exclusive open of it then.
// Probed through fd, a descriptor on it (O_PATH will do), or its node in
// /dev; false when it is not, true too when it cannot be probed.
bool Held(dev_t device, int fd)
{
    int probe = -1;
    if (fd >= 0) {
        Failure why;
        struct stat status {};
        if (fstat(fd, &status) == 0)
            probe = Reopen(fd, status, -1, {}, O_RDONLY | O_EXCL | O_NONBLOCK, why);
    } else if (int folder = OpenDeviceFolder(device); folder >= 0) {
        probe = OpenDeviceNode(device, folder, O_RDONLY | O_EXCL | O_NONBLOCK);
        close(folder);
    }
    if (probe < 0)
        return true;
    close(probe);
    return false;
}

// Whether another device that may share the bytes of the output, whose
// holders are outputs, is in use where the output is not: a loop device
// over the same file or device as the output, or over the output itself
// (loop devices do not hold what they are over), or a file system mounted
// from a file that lies under the output. InUse, CannotTell where one in
// use cannot be followed, or Apart.
Overlap SharersInUse(const Holders& outputs, dev_t output)
{
    Overlap found = Overlap::Apart;
    int blocks = AboveStandardStreams(
        open((SystemRoot + ByteString("sys/block")).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ByteString names;
    if (blocks < 0 || !ListFolder(blocks, ".", names)) {
        CloseIfOpen(blocks);
        return Overlap::CannotTell;
    }
    for (std::string_view rest = names; !rest.empty() && found != Overlap::InUse;) {
        const ByteString name(rest.substr(0, rest.find('\0')));
        rest.remove_prefix(name.size() + 1);
        int folder =
            AboveStandardStreams(openat(blocks, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const dev_t device = folder >= 0 && HasEntry(folder, "loop") ? FolderDevice(folder) : 0;
        CloseIfOpen(folder);
        // The output's whole disk is held by the run's own claim of the
        // output; the kernel judged its other partitions.
        const Holder disk{Device(device), Device(output), Within::Partition};
        if (device == 0 || device == output ||
            std::any_of(outputs.list, outputs.list + outputs.count, [&](const Holder& holder) {
                return holder.storage == disk.storage && holder.part == disk.part &&
                       holder.how == disk.how;
            }))
            continue;
        Holders theirs;
        Add(theirs, Device(device), Device(device), Within::Itself, -1);
        const bool meet = Meet(theirs, outputs);
        if ((meet || theirs.untold) && Held(device, -1))
            found = meet ? Overlap::InUse : Overlap::CannotTell;
    }
    close(blocks);
    ByteString mounts;
    if (found != Overlap::InUse && ReadMounts(mounts)) {
        std::string_view text = mounts;
        Mount mount;
        struct stat status {};
        while (found != Overlap::InUse && NextMount(text, mount)) {
            if (!mount.source.starts_with('/') || stat(mount.source.c_str(), &status) != 0 ||
                !S_ISREG(status.st_mode))
                continue;
            Holders theirs;
            Add(theirs, FileOf(status), FileOf(status), Within::Itself, -1);
            if (Meet(theirs, outputs))
                found = Overlap::InUse;
        }
    }
    return found;
}

// Whether the sysfs folder name of folder lists holders: devices stacked
// over it, device-mapper or md.
bool Stacked(int folder, const ByteString& name)
{
    ByteString holders;
    return ListFolder(folder, (name + "/holders").c_str(), holders) && !holders.empty();
}

// Whether block device device, the input's, is held by something that the
// output's side cannot see: neither a mount of it or of a partition of it,
// nor a device stacked over either, nor a btrfs file system that has either
// as a member, but a file system's journal or log, say, which a file
// created anywhere on a block device may then write.
bool HeldUnseen(dev_t device, int fd)
{
    if (!Held(device, fd))
        return false;
    int folder = OpenDeviceFolder(device);
    ByteString entries;
    if (folder < 0 || !ListFolder(folder, ".", entries)) {
        CloseIfOpen(folder);
        return true;
    }
    // The device and its partitions, what a mount or a member may be.
    Devices parts;
    parts.list[parts.count++] = device;
    bool stacked = Stacked(folder, ".");
    for (std::string_view rest = entries; !rest.empty();) {
        const ByteString name(rest.substr(0, rest.find('\0')));
        rest.remove_prefix(name.size() + 1);
        if (!HasEntry(folder, (name + "/partition").c_str()))
            continue;
        int part =
            AboveStandardStreams(openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const dev_t partition = part >= 0 ? FolderDevice(part) : 0;
        CloseIfOpen(part);
        stacked = stacked || Stacked(folder, name);
        if (partition == 0 || parts.count == std::size(parts.list)) {
            close(folder);
            return true;
        }
        parts.list[parts.count++] = partition;
    }
    close(folder);
    ByteString mounts;
    if (stacked || !ReadMounts(mounts))
        return !stacked;
    std::string_view text = mounts;
    Mount mount;
    const auto isPart = [&](dev_t one) {
        return std::find(parts.list, parts.list + parts.count, one) != parts.list + parts.count;
    };
    while (NextMount(text, mount)) {
        Devices members;
        if (isPart(mount.device) ||
            (mount.type == "btrfs" && BtrfsMembers(mount.source, members) &&
             std::any_of(members.list, members.list + members.count, isPart)))
            return false;
    }
    return true;
}

} // namespace

Overlap CompareData(int in, const struct stat& input, int out, const struct stat& output, bool held)
{
    if (input.st_dev == output.st_dev && input.st_ino == output.st_ino)
        return Overlap::Shared;
    if (!S_ISBLK(output.st_mode))
        return Overlap::Apart; // a pipe or character device holds no file
    const Holders outputs = HoldersOf(out, output);
    const Overlap overlap = Compare(HoldersOf(in, input), outputs);
    if (overlap != Overlap::Apart)
        return overlap;
    return held ? SharersInUse(outputs, output.st_rdev) : Overlap::InUse;
}

Overlap CompareCreated(int in, const struct stat& input, int folder)
{
    struct stat status {};
    if (fstat(folder, &status) != 0)
        return S_ISBLK(input.st_mode) ? Overlap::CannotTell : Overlap::Apart;
    return CompareCreated(in, input, folder, status);
}

Overlap CompareCreated(int in, const struct stat& input, int folder, const struct stat& status)
{
    const Holders folders = HoldersOf(folder, status);
    const Overlap overlap = Compare(HoldersOf(in, input), folders);
    // A plain file holds a file system only where one is mounted from it,
    // which its holders tell; where they cannot, none is.
    if (!S_ISBLK(input.st_mode))
        return overlap == Overlap::Shared ? overlap : Overlap::Apart;
    if (overlap != Overlap::Apart)
        return overlap;
    // A file system on a block device may keep its journal on the input.
    bool onDevice = false;
    for (std::size_t i = 0; i < folders.count; ++i)
        onDevice = onDevice || (folders.list[i].storage.inode == 0 &&
                                major(folders.list[i].storage.device) != 0);
    return onDevice && HeldUnseen(input.st_rdev, in) ? Overlap::CannotTell : Overlap::Apart;
}

const char* OverlapReason(Overlap overlap, bool created)
{
    switch (overlap) {
    case Overlap::Apart:
        return nullptr;
    case Overlap::Shared:
        return created ? "lies within the input" : "is the input itself";
    case Overlap::InUse:
        return "in use";
    case Overlap::CannotTell:
        break;
    }
    return "cannot tell whether it overlaps the input";
}
