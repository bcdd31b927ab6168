// Whether the output is the input itself: the same data may stand under
// another identity than its file's.
#pragma once

#include <sys/stat.h>

// Whether writing to out (output, a device or pipe opened for writing)
// would write over the data of in (input, a plain file or block device
// opened for reading). Each side is followed down through what holds its
// bytes, as the kernel tells in /sys: a file to the block device of its
// file system, a partition to its whole disk, a loop device to the file
// or device it is over, a device-mapper or md device to those it lies on.
// Where the two meet, their bytes are apart only as two files of one file
// system or two partitions of one disk are; a loop device over another
// file of the input's disk is written. File systems whose device numbers
// name no block device (btrfs, overlay, network and FUSE file systems)
// tell nothing of where their files lie.
bool SameData(int in, const struct stat& input, int out, const struct stat& output);
