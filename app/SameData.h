// Whether the output is the input itself: the same data may stand under
// another identity than its file's.
#pragma once

#include <sys/stat.h>

// Whether writing to out (output, a device or pipe opened for writing)
// would write over the data of in (input, a plain file or block device
// opened for reading): the same file; one block device under two names; a
// partition and its whole disk; a loop device whose backing file is the
// input, or two loop devices (or their partitions) over one file. What the
// kernel does not tell (a device-mapper or md device over the input's
// disk) is not recognised.
bool SameData(int in, const struct stat& input, int out, const struct stat& output);
