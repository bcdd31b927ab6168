// The conversion's input: a file with a size, opened only as it was looked
// at, and read in whole chunks.
#pragma once

#include "ByteString.h"

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// Opens InFile for reading, with its status and size, when it has a size:
// a plain file or a block device. A pipe, a terminal or /dev/zero would
// read as empty or never end. The name is looked at without being opened
// (O_PATH), and only what was looked at is opened, so that no pipe is: that
// would have effects (a writer that waits on it would be let go). Without
// /proc the name is opened again, and a pipe put there at that instant is
// opened before it is refused. Opening never waits, for a lease say. -1,
// with the reason told, when it cannot be opened or has no size.
int OpenInput(const ByteString& InFile, struct stat& status, off_t& size);

// Reads into data until size bytes are in or the input ends, reading
// again after a short read (network and FUSE file systems may give less
// than asked while more remains) or a signal that is no interrupt. The
// bytes read, fewer only at the end of the input; -1, with errno, when a
// read fails or an interrupt stops it.
ssize_t ReadFully(int in, char* data, std::size_t size);
