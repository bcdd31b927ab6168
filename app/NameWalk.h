// The walk of the output's name: from descriptors, one component at a time
// and with one budget of links for the whole name, as the kernel resolves
// it; every link met and the entry at its end are judged where they stand.
#pragma once

#include "ByteString.h"
#include "Descriptors.h"

#include <sys/stat.h>

// What stands at the end of the name.
enum class Found {
    Nothing,   // nothing: the output is created there (a link to nothing
               // leads there too, and the create then refuses it)
    OldOutput, // a file or folder, or a link to one: moved aside first
    InPlace,   // a device, pipe or socket, or a link to one, or a
               // descriptor's link such as /dev/stdout: written where it is
};

// The end of the name: the folder that holds its last component, and
// what stands there.
struct NameEnd {
    Found found = Found::Nothing;
    int folder = -1;       // the folder that holds entry, opened O_PATH
    ByteString entry;      // the name's own last component in it
    int node = -1;         // InPlace: what is to be written, opened O_PATH
    struct stat status {}; // of node
};

// Walks name to its end. A link at its end is followed only to learn what
// it leads to; anything else at its end is looked at, never opened. False,
// with the step that failed (what, "cannot create" or "cannot open") and
// why, when a step cannot be completed (a folder that is missing, a name
// too long, more than 40 links) or another user's link, device, pipe or
// socket stands in a sticky folder that everyone may write to (/tmp):
// anyone could have put it there, to catch what the run writes or to steer
// it onto a file of the user's. That is the kernel's protected_fifos and
// protected_symlinks rule, whatever its settings, over the whole name; the
// reason then reads "belongs to another user in a shared folder". What end
// holds is the caller's to close, either way.
bool WalkName(const ByteString& name, NameEnd& end, const char*& what, Failure& why);
