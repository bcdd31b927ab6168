// What the kernel says of where bytes are kept: each block device as /sys
// shows it, each mount as /proc/self/mountinfo lists it, each loop device
// as it answers for itself. Everything is read by name under SystemRoot,
// one attribute at a time relative to the device's folder.
#pragma once

#include "ByteString.h"

#include <cstdint>
#include <string_view>
#include <sys/types.h>

// The folder that holds sys/, proc/ and dev/: "/", but for the tests, which
// point it at a tree of their own making.
extern const char* SystemRoot; // NOLINT(bugprone-dynamic-static-initializers)

// The /sys folder of block device device (sys/dev/block/MAJOR:MINOR),
// opened O_PATH; -1, with errno, when /sys does not show it.
int OpenDeviceFolder(dev_t device);

// Whether folder (a descriptor) holds an entry name.
bool HasEntry(int folder, const char* name);

// The whole text of file name in folder, read to its end; false, with
// errno, when it cannot be read.
bool ReadText(int folder, const char* name, ByteString& text);

// The first line of file name in folder, without its line end; false
// unless it was read whole, line end and all (sysfs ends each with one).
bool ReadLine(int folder, const char* name, ByteString& line);

// The block device that the sysfs folder stands for, by its attribute dev
// ("8:16"); 0 when it cannot be read.
dev_t FolderDevice(int folder);

// The names in folder name of folder, each ended by a NUL, "." and ".."
// left out; false, with errno, when it cannot be read.
bool ListFolder(int folder, const char* name, ByteString& names);

// The node in /dev of block device device, whose /sys folder is folder (by
// the name its uevent gives), opened with flags and checked to be that
// device; -1, with errno, when none can be had.
int OpenDeviceNode(dev_t device, int folder, int flags);

// A mount as /proc/self/mountinfo lists it, its escapes undone.
struct Mount {
    dev_t device = 0;   // the device number its files report, but for btrfs
    ByteString type;    // "ext4", "btrfs", "overlay", "fuse.sshfs"...
    ByteString source;  // "/dev/sda1", "overlay", "server:/export"...
    ByteString options; // the file system's own, still escaped: each option
                        // is undone once split off ("rw,lowerdir=/a:/b")
};

// The mount of the open file fd (by the mount id the kernel gives for fd),
// or where there is none, the first listed for device; false when none can
// be found.
bool FindMount(int fd, dev_t device, Mount& mount);

// Every mount, one after another: the next from text (the whole of
// /proc/self/mountinfo, which ReadMounts gives), taken off its front; false
// when none is left.
bool ReadMounts(ByteString& text);
bool NextMount(std::string_view& text, Mount& mount);

// Whether the file system type holds its files in memory alone, or has no
// files of its own: they lie in no storage of this machine.
bool InMemory(std::string_view type);

// The layers of an overlay file system, from its options: the absolute
// names of its lower, upper and work folders, each ended by a NUL; false
// when there are none, or a name is relative (to the folder the mount
// was made in, which is not known here).
bool OverlayLayers(std::string_view options, ByteString& layers);

// Block devices, a bounded few.
struct Devices {
    dev_t list[64];
    std::size_t count = 0;
};

// The devices of the btrfs file system mounted from source, as
// /sys/fs/btrfs lists them; false when it lists none, or more than
// members holds.
bool BtrfsMembers(const ByteString& source, Devices& members);
