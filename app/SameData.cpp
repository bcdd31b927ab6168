#include "SameData.h"

#include "Descriptors.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// How a holder holds what lies within it.
enum class Within {
    Itself,     // the start of a graph
    FileSystem, // a file or folder in its file system; a file system on
                // its devices or in its layers' folders
    Partition,  // a partition in its whole disk
    Backing,    // a loop, device-mapper or md device in what carries its
                // bytes, or a file system in the image it is mounted from:
                // writing the one writes the other
};

struct Holder {
    Identity storage;
    Identity part; // what lies within it, on this way down
    Within how;
};

// Everything that holds a side's bytes, and how: a bounded graph rather
// than a chain, as a device-mapper device may lie on several devices, and
// a file system on several devices or layers. A name that leads to a
// holder adds it, so that the sides may meet there, whether or not it is
// the one the kernel uses; where that is not checked, the graph is untold.
struct Holders {
    Holder list[MostHolders];
    std::size_t count = 0;
    bool untold = false; // some holder could not be followed
};

void Add(StorageView& view, Holders& holders, Identity storage, Identity part, Within how, int fd);

// A descriptor on what fd is open on that a file system can be asked
// through (ioctl takes none that only looks, O_PATH): fd itself, or one
// opened into opened; -1 when none can be had.
int Askable(int fd, int& opened)
{
    opened = -1;
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || (flags & O_PATH) == 0)
        return flags < 0 ? -1 : fd;
    struct stat status {};
    Failure why;
    if (fstat(fd, &status) == 0)
        opened = Reopen(fd, status, -1, {}, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, why);
    return opened;
}

// The devices listed in span, each added as what device lies on.
void AddLowers(StorageView& view, Holders& holders, Span span, dev_t device)
{
    // By index: adding may grow the table that the span is of.
    for (std::uint32_t i = 0; i < span.count; ++i)
        Add(view, holders, DeviceIdentity(Devices(view, span)[i]), DeviceIdentity(device),
            Within::Backing, -1);
}

// Adds what holds the block device device: its whole disk for a partition,
// what a loop device is over, what a device-mapper or md device lies on.
// fd is a descriptor on it, or -1.
void AddDeviceHolders(StorageView& view, Holders& holders, dev_t device, int fd)
{
    const BlockDevice record = LookAtDevice(view, device, fd);
    // No /sys, or a device it does not show; a loop device that does not
    // tell what it is over; slaves that cannot be told.
    holders.untold =
        holders.untold || !record.shown || !record.listed || (record.loop && !record.asked);
    const Identity self = DeviceIdentity(device);
    if (record.disk != 0)
        Add(view, holders, DeviceIdentity(record.disk), self, Within::Partition, -1);
    if (record.loop && record.asked) {
        // A backing file whose name /sys gives, where it leads to the file
        // the device is over, is the way to that file's file system.
        int named = OpenNamed(BackingName(view, record), O_PATH);
        struct stat status {};
        if (named >= 0 && (fstat(named, &status) != 0 || FileIdentity(status) != record.backing ||
                           record.backing.inode == 0))
            CloseIfOpen(named);
        Add(view, holders, record.backing, self, Within::Backing, named);
        CloseIfOpen(named);
    }
    AddLowers(view, holders, record.lowers, device);
}

// Adds the storage that mount's options name besides its source, as
// holders of its file system, self: a journal, a log or a realtime device
// (ext4, xfs), an extra device (erofs). A device given by number is an
// identity; a device given by name counts only while the kernel holds it,
// as a file system holds its journal and log devices, and a file given by
// name cannot be checked at all: each is still added, to be refused. A path
// in an option that names nothing known here cannot be told either.
void AddNamedStorage(StorageView& view, Holders& holders, const Mount& mount, Identity self)
{
    std::string_view options = mount.options;
    std::string_view key;
    std::string_view value;
    while (NextOption(options, key, value)) {
        const ByteString name = Unescaped(value);
        if (key == "journal_dev") {
            const unsigned number = static_cast<unsigned>(std::strtoul(name.c_str(), nullptr, 10));
            Add(view, holders,
                DeviceIdentity(
                    makedev((number & 0xfff00) >> 8, (number & 0xff) | ((number >> 12) & 0xfff00))),
                self, Within::FileSystem, -1);
            continue;
        }
        if (key != "device" && key != "logdev" && key != "rtdev" && key != "journal_path") {
            // A subvolume is a folder of the file system itself.
            holders.untold = holders.untold || (name.starts_with('/') && key != "subvol");
            continue;
        }
        int named = OpenNamed(name, O_PATH);
        struct stat status {};
        const bool found = named >= 0 && fstat(named, &status) == 0;
        if (found && S_ISBLK(status.st_mode)) {
            Add(view, holders, DeviceIdentity(status.st_rdev), self, Within::FileSystem, -1);
            holders.untold = holders.untold || !Held(view, status.st_rdev);
        } else {
            if (found && S_ISREG(status.st_mode))
                Add(view, holders, FileIdentity(status), self, Within::Backing, named);
            holders.untold = true;
        }
        CloseIfOpen(named);
    }
}

// Adds the devices of a btrfs, self, as the file system itself lists them:
// asked through in, a descriptor on a file in it, for its fsid, under
// which /sys lists the devices of every btrfs mounted.
void AddMembers(StorageView& view, Holders& holders, int in, Identity self)
{
    char fsid[40];
    const ByteString* members = BtrfsMembers(view);
    bool found = false;
    int opened = -1;
    const bool asked = BtrfsFsid(Askable(in, opened), fsid);
    CloseIfOpen(opened);
    if (members != nullptr && asked)
        for (const BtrfsMember& member : Records<BtrfsMember>(*members))
            if (std::strcmp(member.fsid, fsid) == 0) {
                Add(view, holders, DeviceIdentity(member.device), self, Within::FileSystem, -1);
                found = true;
            }
    holders.untold = holders.untold || !found;
}

// The statfs numbers that stay while a file system is written.
bool SameSpace(const struct statfs& one, const struct statfs& other)
{
    return one.f_bsize == other.f_bsize && one.f_blocks == other.f_blocks &&
           one.f_files == other.f_files;
}

// Adds the layers of an overlay, self (mount), as the folders its options
// name: the upper one, where its new files go, checked to be the overlay's
// own (the overlay's root has the upper folder's inode, and the overlay's
// statfs numbers are those of the upper folder's file system), and the
// lower ones, which the overlay never writes. A relative name (to the
// folder the mount was made in, not known here) cannot be told.
void AddLayers(StorageView& view, Holders& holders, const Mount& mount, Identity self)
{
    int root = OpenMountRoot(mount);
    struct stat rootStatus {};
    struct statfs rootSpace {};
    const bool rooted =
        root >= 0 && fstat(root, &rootStatus) == 0 && fstatfs(root, &rootSpace) == 0;
    CloseIfOpen(root);
    bool any = false;
    std::string_view options = mount.options;
    std::string_view key;
    std::string_view value;
    while (NextOption(options, key, value)) {
        const bool upper = key == "upperdir";
        // The work folder lies in the upper one's file system.
        if (!upper && key != "lowerdir" && key != "lowerdir+" && key != "datadir+")
            continue;
        // Lower layers are joined by ":" (data-only ones by "::"); a ":" in
        // a name is escaped.
        while (!value.empty()) {
            const std::size_t end = value.find(':');
            const ByteString name = Unescaped(value.substr(0, end));
            value.remove_prefix(end == std::string_view::npos ? value.size() : end + 1);
            if (name.empty())
                continue;
            int layer = OpenNamed(name, O_PATH | O_DIRECTORY);
            struct stat status {};
            struct statfs space {};
            if (layer < 0 || fstat(layer, &status) != 0) {
                holders.untold = true;
            } else {
                const bool checked =
                    !upper || (rooted && status.st_ino == rootStatus.st_ino &&
                               fstatfs(layer, &space) == 0 && SameSpace(space, rootSpace));
                Add(view, holders, FileIdentity(status), self, Within::FileSystem, layer);
                holders.untold = holders.untold || !checked;
                any = true;
            }
            CloseIfOpen(layer);
        }
    }
    holders.untold = holders.untold || !any;
}

// FS_IOC_GETFSUUID (Linux 6.5), which older headers lack.
struct FileSystemUuid {
    unsigned char size;
    unsigned char uuid[16];
};
constexpr unsigned long GetFileSystemUuid = _IOR(0x15, 0, FileSystemUuid);

// Whether image, open for reading, is the one that the erofs file system
// of mounted (a descriptor on a file in it) is read from: an erofs image
// with that file system's uuid and no extra devices (whose names no table
// gives), that another holds open, as the kernel does while it is mounted:
// a write lease on it is refused.
bool IsMountedImage(int image, int mounted)
{
    // The superblock, 1024 bytes in: its magic, uuid, incompatible
    // features and count of extra devices, little-endian.
    unsigned char super[88];
    FileSystemUuid uuid{};
    if (mounted < 0 || pread(image, super, sizeof super, 1024) != sizeof super ||
        ioctl(mounted, GetFileSystemUuid, &uuid) != 0 || uuid.size != sizeof uuid.uuid)
        return false;
    const auto little = [&](std::size_t at, std::size_t size) {
        unsigned long value = 0;
        for (std::size_t i = size; i-- > 0;)
            value = value << 8 | super[at + i];
        return value;
    };
    constexpr unsigned long Magic = 0xE0F5E1E2;
    constexpr unsigned long DeviceTable = 0x8;
    const bool extra = (little(80, 4) & DeviceTable) != 0 && little(86, 2) != 0;
    static constexpr unsigned char None[16] = {};
    if (little(0, 4) != Magic || extra || std::memcmp(super + 48, uuid.uuid, 16) != 0 ||
        std::memcmp(uuid.uuid, None, 16) == 0)
        return false;
    // A lease broken while it is held signals SIGURG, which ends no run.
    if (fcntl(image, F_SETSIG, SIGURG) != 0)
        return false;
    if (fcntl(image, F_SETLEASE, F_WRLCK) == 0) {
        fcntl(image, F_SETLEASE, F_UNLCK);
        return false; // open nowhere else: a copy at the name, say
    }
    return errno == EAGAIN;
}

// Adds the image an erofs file system, self (mount), is mounted from, as
// its source names it, checked to be the one the kernel reads through in,
// a descriptor on a file in it (-1: its root, through the mount point).
void AddImage(StorageView& view, Holders& holders, const Mount& mount, int in, Identity self)
{
    int image = OpenNamed(mount.source, O_RDONLY | O_NONBLOCK);
    struct stat status {};
    if (image < 0 || fstat(image, &status) != 0 || !S_ISREG(status.st_mode)) {
        holders.untold = true; // fscache's, or a name that leads elsewhere
        CloseIfOpen(image);
        return;
    }
    int opened = -1;
    int root = in >= 0 ? -1 : OpenMountRoot(mount);
    const bool checked = IsMountedImage(image, in >= 0 ? Askable(in, opened) : root);
    CloseIfOpen(root);
    CloseIfOpen(opened);
    Add(view, holders, FileIdentity(status), self, Within::Backing, image);
    holders.untold = holders.untold || !checked;
    close(image);
}

// Adds what holds the file system on the anonymous device device, as its
// mount tells: nothing for one in memory, a btrfs's devices, an overlay's
// layer folders, the image an erofs is mounted from, and what their
// options name. Anything else (FUSE, whose daemon holds whatever it holds;
// a network file system; a type unknown here) cannot be followed, though
// the file its source names, where it names one, is added. fd is a
// descriptor on a file in it, or -1.
void AddMountHolders(StorageView& view, Holders& holders, dev_t device, int fd)
{
    Mount mount;
    if (!FindMount(view, fd, device, mount)) {
        holders.untold = true;
        return;
    }
    if (InMemory(mount.type))
        return;
    const Identity self = DeviceIdentity(device);
    if (mount.type == "overlay") {
        AddLayers(view, holders, mount, self);
        return;
    }
    AddNamedStorage(view, holders, mount, self);
    if (mount.type == "btrfs") {
        int root = fd >= 0 ? -1 : OpenMountRoot(mount);
        AddMembers(view, holders, fd >= 0 ? fd : root, self);
        CloseIfOpen(root);
    } else if (mount.type == "erofs") {
        AddImage(view, holders, mount, fd, self);
    } else {
        int named = OpenNamed(mount.source, O_PATH);
        struct stat status {};
        if (named >= 0 && fstat(named, &status) == 0 && S_ISREG(status.st_mode))
            Add(view, holders, FileIdentity(status), self, Within::Backing, named);
        CloseIfOpen(named);
        holders.untold = true;
    }
}

// Adds storage as holding part, and then, once, what holds storage: a
// file's file system, a block device's holders, a device-less file
// system's. fd is a descriptor on storage (on a file in it, for a file
// system), or -1.
void Add(StorageView& view, Holders& holders, Identity storage, Identity part, Within how, int fd)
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
    if (storage.inode != 0) {
        // A file, in its file system: one on a device, which the options of
        // its mount may add to, or one without a device of its own.
        const dev_t system = storage.device;
        Add(view, holders, DeviceIdentity(system), storage, Within::FileSystem,
            major(system) == 0 ? fd : -1);
        Mount mount;
        if (major(system) != 0 && FindMount(view, fd, system, mount))
            AddNamedStorage(view, holders, mount, DeviceIdentity(system));
    } else if (major(storage.device) != 0) {
        AddDeviceHolders(view, holders, storage.device, fd);
    } else {
        AddMountHolders(view, holders, storage.device, fd);
    }
}

// The holders of what status describes, open at fd (or -1): a block
// device, a file, or a folder, for a file to be created in it: nothing lies
// over a folder, so it stands for the new file, which no other holder holds.
Holders HoldersOf(StorageView& view, int fd, const struct stat& status)
{
    Holders holders;
    const Identity self =
        S_ISBLK(status.st_mode) ? DeviceIdentity(status.st_rdev) : FileIdentity(status);
    Add(view, holders, self, self, Within::Itself, fd);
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

// The holders of block device device alone.
Holders DeviceHolders(StorageView& view, dev_t device)
{
    Holders holders;
    Add(view, holders, DeviceIdentity(device), DeviceIdentity(device), Within::Itself, -1);
    return holders;
}

// Whether another device that may share the bytes of the output, whose
// holders are outputs, is in use where the output, which the run holds
// alone, is not: a loop device over the same file or device as the output,
// over the output itself or over part of either (loop devices do not hold
// what they are over), or a file system mounted from a file beneath the
// output. InUse, CannotTell where one in use cannot be followed, or Apart.
Overlap SharersInUse(StorageView& view, const Holders& outputs, dev_t output)
{
    const ByteString* loops = LoopsInUse(view);
    if (loops == nullptr)
        return Overlap::CannotTell;
    // The output's whole disk is held by the run's own claim of the output;
    // the kernel judged its other partitions.
    const dev_t disk = LookAtDevice(view, output).disk;
    Overlap found = Overlap::Apart;
    for (const dev_t device : Records<dev_t>(*loops)) {
        if (device == output || device == disk)
            continue;
        const Holders theirs = DeviceHolders(view, device);
        const bool meet = Meet(theirs, outputs);
        if ((meet || theirs.untold) && Held(view, device)) {
            if (meet)
                return Overlap::InUse;
            found = Overlap::CannotTell;
        }
    }
    // Mounted from a file: erofs, whose image must be told, and a FUSE
    // daemon's, by the name it gives.
    const ByteString* table = MountTable(view);
    if (table == nullptr)
        return Overlap::CannotTell;
    std::string_view text = *table;
    Mount mount;
    while (NextMount(text, mount)) {
        const bool image = mount.type == "erofs";
        if (major(mount.device) != 0 || (!image && !mount.type.view().starts_with("fuse")))
            continue;
        Holders theirs;
        const Identity self = DeviceIdentity(mount.device);
        Add(view, theirs, self, self, Within::Itself, -1);
        if (Meet(theirs, outputs))
            return Overlap::InUse;
        if (image && theirs.untold)
            found = Overlap::CannotTell;
    }
    return found;
}

bool Mounted(StorageView& view, dev_t device)
{
    const ByteString* table = MountTable(view);
    std::string_view text = table != nullptr ? table->view() : std::string_view();
    Mount mount;
    while (NextMount(text, mount))
        if (mount.device == device)
            return true;
    return false;
}

bool Member(StorageView& view, dev_t device)
{
    if (const ByteString* members = BtrfsMembers(view))
        for (const BtrfsMember& member : Records<BtrfsMember>(*members))
            if (member.device == device)
                return true;
    return false;
}

// Whether what holds block device device, which is held, is seen from the
// other side: a mount of it, a btrfs that has it as a member, or what is
// above it (devices stacked over it, which a side on them follows down to
// it; a partition of it that is held), each either unused or itself seen,
// depth levels up.
bool Seen(StorageView& view, dev_t device, std::size_t depth)
{
    if (Mounted(view, device) || Member(view, device))
        return true;
    ByteString partitions;
    ByteString holders;
    if (depth == MostHolders || !ListAbove(view, device, partitions, holders))
        return false;
    bool any = !holders.empty();
    for (const ByteString* above : {&holders, &partitions})
        for (const dev_t over : Records<dev_t>(*above)) {
            if (!Held(view, over))
                continue;
            if (!Seen(view, over, depth + 1))
                return false;
            any = true;
        }
    return any;
}

// Whether a device that shares the input's bytes (whose holders are
// inputs) is held by what is not seen from the other side: the input
// device itself, or a loop device over the same file or device, over the
// input or over part of it. A file system's journal or log, say, which a
// file created on a device may write. True too where the loop devices
// cannot be listed, and for an input device where one in use cannot be
// followed; a plain file lies under a loop device only where the device
// tells so.
bool HeldUnseen(StorageView& view, const Holders& inputs, int in, const struct stat& input)
{
    const bool device = S_ISBLK(input.st_mode);
    if (device && Held(view, input.st_rdev, in) && !Seen(view, input.st_rdev, 0))
        return true;
    // A partition's disk may have devices stacked over the whole of it.
    if (const dev_t disk = device ? LookAtDevice(view, input.st_rdev, in).disk : 0) {
        ByteString partitions;
        ByteString holders;
        if (!ListAbove(view, disk, partitions, holders))
            return true;
        for (const dev_t over : Records<dev_t>(holders))
            if (Held(view, over) && !Seen(view, over, 0))
                return true;
    }
    const ByteString* loops = LoopsInUse(view);
    if (loops == nullptr)
        return true;
    for (const dev_t loop : Records<dev_t>(*loops)) {
        // Mounted ones, those of every machine, are seen: no need to follow.
        if ((device && loop == input.st_rdev) || Mounted(view, loop) || Member(view, loop))
            continue;
        const Holders theirs = DeviceHolders(view, loop);
        if ((Meet(theirs, inputs) || (device && theirs.untold)) && Held(view, loop) &&
            !Seen(view, loop, 0))
            return true;
    }
    return false;
}

} // namespace

Overlap CompareData(StorageView& view, int in, const struct stat& input, int out,
                    const struct stat& output, bool claimed)
{
    if (input.st_dev == output.st_dev && input.st_ino == output.st_ino)
        return Overlap::Shared;
    if (!S_ISBLK(output.st_mode))
        return Overlap::Apart; // a pipe or character device holds no file
    const Holders outputs = HoldersOf(view, out, output);
    const Holders inputs = HoldersOf(view, in, input);
    if (Meet(inputs, outputs))
        return Overlap::Shared;
    if (inputs.untold || outputs.untold)
        return Overlap::CannotTell;
    return claimed ? SharersInUse(view, outputs, output.st_rdev) : Overlap::InUse;
}

Overlap CompareCreated(StorageView& view, int in, const struct stat& input, int folder)
{
    struct stat status {};
    if (fstat(folder, &status) != 0)
        return S_ISBLK(input.st_mode) ? Overlap::CannotTell : Overlap::Apart;
    return CompareCreated(view, in, input, folder, status);
}

Overlap CompareCreated(StorageView& view, int in, const struct stat& input, int folder,
                       const struct stat& status)
{
    const Holders folders = HoldersOf(view, folder, status);
    const Holders inputs = HoldersOf(view, in, input);
    if (Meet(inputs, folders))
        return Overlap::Shared;
    // A plain file holds a file system only through a device in use over
    // it, which HeldUnseen looks at; a block device may hold the folder's
    // where that cannot be followed.
    if (S_ISBLK(input.st_mode) && (inputs.untold || folders.untold))
        return Overlap::CannotTell;
    // Without a device, nothing the run cannot see writes for the folder's
    // file system: tmpfs has no journal.
    bool onDevice = folders.untold;
    for (std::size_t i = 0; i < folders.count; ++i)
        onDevice = onDevice || (folders.list[i].storage.inode == 0 &&
                                major(folders.list[i].storage.device) != 0);
    return onDevice && HeldUnseen(view, inputs, in, input) ? Overlap::CannotTell : Overlap::Apart;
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
