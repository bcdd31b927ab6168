// Where a run's output goes. The output name is resolved in one walk from
// descriptors, one component at a time and with one budget of links for
// the whole name, as the kernel resolves it; every link met and the entry
// at its end are judged where they stand. What the run then does there
// (move aside, create, write in place) it does through the descriptors
// held, never through a second lookup of the name.
#pragma once

#include "ByteString.h"

#include <sys/stat.h>

enum class OutputState {
    ToCreate, // the run creates the output at entry in folder: nothing is
              // there, or a link to nothing, which the create then refuses
    Present,  // a file or folder, or a link to one: to be moved aside first
    InPlace,  // a device, pipe or socket, or a descriptor's link such as
              // /dev/stdout: written where it is
    Refused,  // the name may not or cannot be used: what and error say why
};

struct OutputPlace {
    OutputState state = OutputState::Refused;
    int folder = -1;       // the folder that holds entry, opened O_PATH
    ByteString entry;      // the output's own name in it
    int node = -1;         // InPlace: what is to be written, opened O_PATH
    struct stat status {}; // of node
    // Refused: the step that failed ("cannot create") and why: an errno
    // value or one of the two below, or else the text of reason.
    const char* what = nullptr;
    int error = 0;
    const char* reason = nullptr;
    // Refused as the old output could not be moved aside: the run also
    // ends with the error verdict.
    bool backupFailed = false;
};

// Why a name is refused, beside the errno values: another user's link
// (that the walk would follow on, PlantedLink; or at its end, PlantedEntry)
// or device, pipe or socket (PlantedEntry) in a sticky folder that everyone
// may write to (/tmp). Anyone could have put it there, to catch what the
// run writes or to steer it onto a file of the user's: the kernel's
// protected_fifos and protected_symlinks rule, whatever its settings, over
// the whole name.
constexpr int PlantedLink = -1;
constexpr int PlantedEntry = -2;

// Walks name. A link at its end is followed only to learn what it leads
// to: a device, pipe or socket is written in place; a file or a folder
// leaves the link itself to be moved aside; nothing leaves it where it is,
// for the create to refuse. Any step that cannot be completed (a folder that is
// missing, a name too long, more than 40 links) refuses the name, and so
// does a planted link or special file: it is never followed or opened.
// So is a file or folder to be moved aside where the move would write over
// the input, a block device by the name input: in a file system that lies
// within it.
OutputPlace LocateOutput(const ByteString& name, const ByteString& input);

// Refuses place: what failed, and why (see OutputPlace::error and reason).
void RefuseOutput(OutputPlace& place, const char* what, int error, const char* reason = nullptr);

// Closes the descriptors that place holds.
void CloseOutputPlace(OutputPlace& place);
