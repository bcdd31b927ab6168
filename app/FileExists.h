#pragma once

#include <string>
#include <unistd.h>

// The program's one existence test: any kind of file counts, directories
// included, and the effective user's view applies.
inline bool FileExists(const std::string& name)
{
    return euidaccess(name.c_str(), F_OK) == 0;
}
