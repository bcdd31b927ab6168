// Where a run's output goes, and all that is done there: settled once, by
// one walk of the output's name (NameWalk.h). The move aside, the create
// and the open in place then act through the descriptors the walk holds
// (without /proc, the open in place looks the last component up again in
// the folder held, and checks it: Reopen). The caller holds the place
// from LocateOutput on and hands it to each step; OpenOutput, or
// CloseOutputPlace for a run that stops before, lets its descriptors go.
#pragma once

#include "ByteString.h"
#include "Descriptors.h"
#include "NameWalk.h"
#include "Storage.h"

#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

struct OutputPlace {
    NameEnd at;                    // what stands at the end of the name
    const char* refused = nullptr; // the step that may not be taken, if any
    Failure why;                   // and why
    bool stays = false;            // refused as the old output could not be moved aside
    StorageView storage;           // what the kernel says of storage, read
                                   // as the run's questions need it
};

// Settles the place of name, the output's: a device, pipe or socket at its
// end (or a link's) is written in place; a file or a folder is moved aside
// first (a link to one, the link itself); where nothing stands the output
// is created, and a link to nothing is refused then. A name that the walk
// refuses is refused, and so is a file or folder to be moved aside where
// the move would write over the input (named input): in a file system that
// lies within it.
OutputPlace LocateOutput(const ByteString& name, const ByteString& input);

// Moves aside the file, folder or link at the place: renames it to its
// name + "." + the current date serial text, in the same folder and never
// over a file of that name. Where it cannot, the old output stays as it
// was, and the place is refused.
void BackupExistingOutput(OutputPlace& place);

// The output as a run writes it.
struct Output {
    int fd = -1;
    off_t written = 0;    // bytes written
    off_t reserved = 0;   // where the room reserved for them ends; -1: none
                          // can be (its file system cannot, or is full)
    bool created = false; // a new file, not a device or pipe
};

// Opens the output name at place for writing, for the input open at in
// (input): creates it anew where nothing stands, never through or over
// anything that appears there and never more open than the input; or opens
// the device or pipe that stands there, unless it is a plain file (behind
// a descriptor's link such as /dev/stdout), shares the input's bytes or is
// in use. False, with the reason told (the place's refusal too), when the
// output cannot or may not be written, and at once after an interrupt.
// Lets the place go.
bool OpenOutput(OutputPlace& place, const ByteString& name, int in, const struct stat& input,
                Output& output);

// Reserves room for the next step of a created output's text.
void ReserveAhead(Output& output);

// Writes all of text to the output, as WriteToOutput does. A created file
// is given room a step ahead of what is written, where its file system
// can: its writes then allocate little, and no ending leaves more than a
// step of room past its end. False, with errno, when not all was written.
inline bool WriteOutput(Output& output, std::string_view text)
{
    if (output.written + static_cast<off_t>(text.size()) > output.reserved && output.created &&
        output.reserved >= 0)
        ReserveAhead(output);
    const std::size_t wrote = WriteToOutput(output.fd, text);
    output.written += static_cast<off_t>(wrote);
    return wrote == text.size();
}

// Closes the output, first giving back the room reserved past what was
// written, and tells why when that fails, when a created file then holds
// other than what was written, or when the close fails (a write refused
// only then). False then.
bool CloseOutput(Output& output, const ByteString& name);

// Lets the place go without opening it, for a run that stops before.
void CloseOutputPlace(OutputPlace& place);
