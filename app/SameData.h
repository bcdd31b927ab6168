// Whether the output's bytes may be the input's: the same data may stand
// under another identity than its file's.
#pragma once

#include <sys/stat.h>

enum class Overlap {
    Apart,     // writing the output leaves the input's bytes alone
    Shared,    // the output is the input, holds it or lies within it
    CannotTell // some holder of either side cannot be followed
};

// Whether writing the output, a device or pipe open for writing at out
// (output), would write over the data of the input, a plain file or block
// device (input, open at in, or -1 where it is not held). Each side is
// followed down through what holds its bytes, as the kernel tells in
// /sys: a file to the block device of its file system, a new file to that
// of its folder, a partition to its whole disk, a loop
// device to the file or device it is over (a device node counting as the
// device it names), a device-mapper or md device to those it lies on.
// Where the two meet, their bytes are apart only as two files of one file
// system or two partitions of one disk are; a loop device over another
// file of the input's disk is written. File systems whose device numbers
// name no block device (btrfs, overlay, network and FUSE file systems)
// tell nothing of where their files lie. A loop device is asked what it is
// over through a descriptor: the one held, or one opened on its node in
// /dev; only where neither can be had is the name /sys gives taken. A
// holder that cannot be followed (a block device that /sys does not show,
// a loop device whose backing can be neither asked nor named, a stack
// deeper than the check's bound) makes the answer CannotTell.
Overlap CompareData(int in, const struct stat& input, int out, const struct stat& output);

// The same for a file to be created, or moved aside, in folder (a
// descriptor): it lies in the file system of the folder, and only an
// input that is a block device can hold that.
Overlap CompareCreated(int in, const struct stat& input, int folder);

// Why an output is refused for what CompareData or CompareCreated (when
// created) found; nullptr for Apart.
const char* OverlapReason(Overlap overlap, bool created);
