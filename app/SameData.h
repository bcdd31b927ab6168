// Whether the output's bytes may be the input's: the same data may stand
// under another identity than its file's, and a device may be in use by
// what the run cannot see. Every question is answered from one picture of
// what the kernel says of storage (Storage.h), kept by the caller for the
// run.
#pragma once

#include "Storage.h"

#include <sys/stat.h>

enum class Overlap {
    Apart,     // writing the output leaves the input's bytes alone
    Shared,    // the output is the input, holds it or lies within it
    InUse,     // the output's device, or one that shares its bytes, is
               // held by a file system, a journal or another device
    CannotTell // some holder of either side cannot be followed
};

// Whether writing the output, a device or pipe open for writing at out
// (output), would write over the data of the input, a plain file or block
// device (input, open at in, or -1), or write a device in use. Each side is
// followed down through what holds its bytes, by identities: a file to its
// file system, which lies on a block device (and on those its mount options
// name), on btrfs's devices, in an overlay's layers, in the image it is
// mounted from, or in memory (tmpfs: nowhere); a partition to its whole
// disk; a loop device to the file or device it is over; a device-mapper or
// md device to those it lies on. Where the two meet, their bytes are apart
// only as two files of one file system or two partitions of one disk are.
// A holder that cannot be followed or checked (FUSE, a network file
// system, a type not known here, a name that leads elsewhere now, a stack
// deeper than the bound) makes the answer CannotTell. An output device
// that the run could not claim (an exclusive open refused) is InUse, and so
// is one whose bytes another device in use shares: a second loop device
// over the same file, or a file system mounted from a file beneath it.
Overlap CompareData(StorageView& view, int in, const struct stat& input, int out,
                    const struct stat& output, bool claimed);

// The same for a file to be created, or moved aside, in folder (a
// descriptor): it lies in the file system of the folder. Shared where that
// file system lies within the input. A device that shares the input's bytes
// and is in use (the input device, a second loop device over its file) by
// what the folder's side cannot see (a journal, say) may be written by a
// file system on a device: CannotTell then, unless the folder's file system
// lies in memory; so too for a block device input where the folder's
// storage cannot be followed.
Overlap CompareCreated(StorageView& view, int in, const struct stat& input, int folder);

// The same for a folder whose status is status, open at folder or not (-1).
Overlap CompareCreated(StorageView& view, int in, const struct stat& input, int folder,
                       const struct stat& status);

// Why an output is refused for what CompareData or CompareCreated (when
// created) found; nullptr for Apart.
const char* OverlapReason(Overlap overlap, bool created);
