// Who may reach a created output: nobody whom the input keeps out.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The permission bits of an output whose input has mode, made under mask
// (the umask): the input's read and write bits, less the mask. Where the
// output could not take the input's group (sameGroup false), its group may
// hold people outside the input's, and everyone may hold people of it:
// each then gets no more than the input gives both its group and everyone.
// Where the output's ACL could not be made the input's (or none, where the
// input has none: aclMatched false), only the owner's bits are kept: the
// group bits of a file with an ACL are its mask, what any named user or
// group may have at most.
mode_t OutputMode(mode_t mode, mode_t mask, bool sameGroup, bool aclMatched);

// Gives out, created private (0600 less the umask), no more than the input
// gives (OutputMode): the input's group where the user may give it, the
// input's access ACL where it may be carried (one inherited from the
// folder's default ACL is dropped), and then the permission bits. A
// folder's setgid bit or default ACL so never widens it. Where a step
// fails, out stays more private.
void MatchInputAccess(int out, int in, const struct stat& input);
