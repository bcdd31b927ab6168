// Where a run's output goes. The output name is walked one component at a
// time from descriptors, as the kernel would follow it, and every link met
// and the entry at its end are judged where they stand. What the run then
// does there (move aside, create, write in place) it does through the
// descriptors held, never through a second lookup of the name.
#pragma once

#include "ByteString.h"

#include <sys/stat.h>

enum class OutputState {
    Absent,  // nothing at the name: the run creates the output in folder
    Present, // a file or folder, or a link to one: to be moved aside first
    InPlace, // a device, pipe or socket, or a descriptor's link such as
             // /dev/stdout: written where it is
    Refused, // the name may not or cannot be used: what and why say so
};

struct OutputPlace {
    OutputState state = OutputState::Refused;
    int folder = -1;       // the folder that holds entry, opened O_PATH
    ByteString entry;      // the output's own name in it
    int node = -1;         // InPlace: what is to be written, opened O_PATH
    struct stat status {}; // of node
    // Refused: "cannot create" and its reason; with verdict the run also
    // ends with the error verdict.
    const char* what = nullptr;
    const char* why = nullptr;
    bool verdict = false;
};

// The reason given for another user's link, pipe or device in a sticky
// folder that everyone may write to (/tmp), which may have been put there
// to catch what the run writes: the kernel's protected_fifos and
// protected_symlinks rule, whatever its settings, over the whole name.
constexpr const char* PlantedReason = "belongs to another user in a shared folder";

// Walks name. Any step that cannot be completed (a name that vanishes, is
// too long, has too many links) refuses it, and so does another user's
// link or special file in a shared sticky folder: such a link is never
// followed, such a file never opened.
OutputPlace LocateOutput(const ByteString& name);

// Refuses place for what, with the text of error as why.
void RefuseOutput(OutputPlace& place, const char* what, int error);

// Closes the descriptors that place holds.
void CloseOutputPlace(OutputPlace& place);
