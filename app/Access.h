// Who may reach a created output: nobody whom the input keeps out.
#pragma once

#include <sys/stat.h>

// Gives out, created private (0600 less the umask), no more than the input
// gives each class of people the output's classes may hold: the input's
// group where the user may give it, and then its access ACL (one inherited
// from the folder's default ACL is dropped) and its permission bits (& 0666,
// less the umask). Where the user may not, the output's group is one whose
// members may or may not be in the input's: its group and everyone get no
// more than the input gives both its group and everyone, and an ACL, whose
// entries name the input's group, is not carried: the output stays
// owner-only. A folder's setgid bit or default ACL so never widens it.
// Where a step fails, out stays more private.
void MatchInputAccess(int out, int in, const struct stat& input);
