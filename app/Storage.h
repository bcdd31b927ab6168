// What the kernel says of where bytes are kept, in one picture a run: the
// mounts as /proc/self/mountinfo lists them, the block devices as /sys shows
// them and as each answers for itself (what a loop device is over, whether
// anything holds it), the devices of every mounted btrfs. Each is read at
// most once, when a question first needs it, from under the picture's
// root; every later question is answered from what was read.
//
// Identities decide: a device number, a file's device and inode, an
// exclusive open the kernel refuses. A name in the tables (a mount's
// source, an overlay's layers, a device a mount option names) was true
// once, for the process that mounted: opened here only through OpenNamed,
// and trusted only where what it leads to is checked against an identity.
#pragma once

#include "ByteString.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <type_traits>

// What holds bytes, as the kernel identifies it: a block device, or a file
// system without a device of its own (tmpfs, btrfs, overlay: an anonymous
// device number, major 0), by its number and inode 0; or a file, by its
// file system's device and its inode.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

inline Identity DeviceIdentity(dev_t device)
{
    return {device, 0};
}

inline Identity FileIdentity(const struct stat& status)
{
    return {status.st_dev, status.st_ino};
}

// Storage stacks a few levels deep; one deeper than this cannot be told.
// Also the most devices of one btrfs, and the depth to which devices
// stacked over one another are looked through.
constexpr std::size_t MostHolders = 64;

// Devices in a picture's tables: where a list of them begins and how many.
struct Span {
    std::uint32_t at = 0;
    std::uint32_t count = 0;
};

// A block device as /sys shows it and as it answers for itself.
struct BlockDevice {
    dev_t device = 0;
    dev_t disk = 0;                         // its whole disk, for a partition
    Identity backing{};                     // what a loop device is over, as the device tells
    bool shown = false;                     // /sys shows it; nothing below is known otherwise
    bool loop = false;                      // a loop device in use
    bool asked = false;                     // that told what it is over
    bool listed = false;                    // its slaves could be listed
    std::int8_t held = -1;                  // an exclusive open of it is refused; -1: not tried
    Span lowers;                            // its slaves (device-mapper, md), in the numbers
    std::uint32_t nameAt = 0, nameSize = 0; // a loop's backing file as /sys
                                            // names it, in the names
};

enum class Reading : char { Not, Done, Failed };

// The picture: the root it is read from, and what has been read.
struct StorageView {
    ByteString root = "/"; // the folder that holds sys/, proc/ and dev/: a
                           // test's own tree, for the tests
    ByteString mounts;     // /proc/self/mountinfo, whole
    ByteString devices;    // a BlockDevice for every device looked at
    ByteString numbers;    // dev_t values: the devices' slaves
    ByteString names;      // the loops' backing names
    ByteString loops;      // dev_t values: every loop device in use
    ByteString members;    // BtrfsMember records: every mounted btrfs's
    Reading mountsRead = Reading::Not;
    Reading loopsRead = Reading::Not;
    Reading membersRead = Reading::Not;
};

// A mount as mountinfo lists it, its escapes undone.
struct Mount {
    std::uint64_t id = 0; // as statx gives it (STATX_MNT_ID)
    dev_t device = 0;     // the device number its files report, but btrfs's
    ByteString point;     // where it is mounted
    ByteString type;      // "ext4", "btrfs", "overlay", "fuse.sshfs"...
    ByteString source;    // "/dev/sda1", "overlay", "server:/export"...
    ByteString options;   // the file system's own, still escaped: each is
                          // undone as NextOption takes it
};

// The whole of mountinfo; nullptr where it cannot be read.
const ByteString* MountTable(StorageView& view);

// The next mount of text (a MountTable, or what is left of it), taken off
// its front; false when none is left.
bool NextMount(std::string_view& text, Mount& mount);

// The mount of the open file fd (by the mount id statx gives), or, with fd
// -1, the first listed for device; false when none is.
bool FindMount(StorageView& view, int fd, dev_t device, Mount& mount);

// The next option of options (a mount's, or what is left of them), taken
// off its front: its key and its value, still escaped; false when none is
// left.
bool NextOption(std::string_view& options, std::string_view& key, std::string_view& value);

// text with mountinfo's escapes (a backslash and three octal digits, for
// a space, tab, line end, comma or backslash) undone.
ByteString Unescaped(std::string_view text);

// Whether the file system type holds its files in memory alone, or has no
// files of its own: they lie in no storage of this machine.
bool InMemory(std::string_view type);

// The root folder of mount, opened for reading through the name it is
// mounted at and checked to be that mount's root; -1 when it is not.
int OpenMountRoot(const Mount& mount);

// A name from the kernel's tables, opened with flags (O_CLOEXEC added); -1
// for a name that means something else here: a relative one, and one of
// another process's descriptors (/proc/..., /dev/fd/...).
int OpenNamed(std::string_view name, int flags);

// Block device device, as /sys shows it and as it tells: through fd, a
// descriptor on it, where that is open (-1 otherwise).
BlockDevice LookAtDevice(StorageView& view, dev_t device, int fd = -1);

// The devices a span of the picture's numbers holds.
std::span<const dev_t> Devices(const StorageView& view, Span span);

// A loop device's backing file as /sys names it (a hint); empty if none.
std::string_view BackingName(const StorageView& view, const BlockDevice& device);

// Whether block device device is held: by a file system, its journal or
// log, or another device, the kernel then refusing an exclusive open of
// it. Probed through fd, a descriptor on it, or its node in /dev; true too
// where it cannot be probed.
bool Held(StorageView& view, dev_t device, int fd = -1);

// Every loop device in use (and partition of one, where the loop driver
// numbers them), as dev_t values; nullptr where they cannot be listed.
const ByteString* LoopsInUse(StorageView& view);

// The partitions of device, and the devices stacked over it (its holders),
// as dev_t values; false when /sys cannot list them.
bool ListAbove(StorageView& view, dev_t device, ByteString& partitions, ByteString& holders);

// A btrfs member: the file system's fsid as its /sys folder spells it, and
// a device.
struct BtrfsMember {
    char fsid[40];
    dev_t device;
};

// Every member of every mounted btrfs; nullptr where /sys cannot list them.
const ByteString* BtrfsMembers(StorageView& view);

// The fsid of the btrfs that fd, a descriptor on a file in it, lies in, as
// its /sys folder spells it; false when it cannot be asked.
bool BtrfsFsid(int fd, char (&fsid)[40]);

// The records kept one after another in a table of the picture.
template <typename Record> std::span<const Record> Records(const ByteString& table)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    return {reinterpret_cast<const Record*>(table.data()), table.size() / sizeof(Record)};
}
