// Who may reach a created output: nobody whom the input keeps out.
#pragma once

#include <sys/stat.h>

// Gives out, created private (0600 less the umask), the input's group where
// the user may (otherwise no more group bits than the input gives everyone),
// the input's access ACL, or none (one inherited from the folder's default
// ACL is dropped), and the input's permission bits (& 0666, less the umask).
// A folder's setgid bit or default ACL so never widens it. Where a step
// fails, out stays more private.
void MatchInputAccess(int out, int in, const struct stat& input);
