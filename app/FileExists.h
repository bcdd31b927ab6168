#pragma once

#include <unistd.h>

// Whether an argument names a file: any kind of file counts, directories
// included, and the effective user's view applies.
inline bool FileExists(const char* name)
{
    return euidaccess(name, F_OK) == 0;
}
