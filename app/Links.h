// What a name leads to through its symbolic links.
#pragma once

#include "ByteString.h"

// What following a name through its links, as an open does, meets.
struct LinkTrail {
    // A link on the way lies in /proc: the name stands for an open
    // descriptor (/dev/stdout, /dev/fd/1), not for a file of its own.
    bool descriptor = false;
    // A link on the way, or the file reached, lies in a sticky folder that
    // everyone may write to (/tmp) and belongs to neither this user nor the
    // folder's owner: anyone may have put it there. The kernel's rule for
    // such folders (protected_fifos, protected_symlinks), whatever its
    // settings.
    bool planted = false;
};

LinkTrail FollowLinks(const ByteString& name);
