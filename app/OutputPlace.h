// Where a run's output goes, and all that is done there: settled once, by
// one walk of the output's name (NameWalk.h). The move aside, the create
// and the open in place then act through the descriptors the walk holds,
// never through a second lookup of the name. The place is this room's
// alone: LocateOutput makes it, BackupExistingOutput moves what stands
// there aside, OpenOutput opens it, and each of OpenOutput, OldOutputStays
// and CloseOutputPlace lets it go; CloseOutput closes the output itself.
#pragma once

#include "ByteString.h"

#include <sys/stat.h>
#include <sys/types.h>

// Settles the place of name, the output's: a device, pipe or socket at its
// end (or a link's) is written in place; a file or a folder is moved aside
// first (a link to one, the link itself); nothing, or a link to nothing,
// is where the output is created. A name that the walk refuses is refused,
// and so is a file or folder to be moved aside where the move would write
// over the input (named input): in a file system that lies within an input
// block device.
void LocateOutput(const ByteString& name, const ByteString& input);

// Moves aside the file, folder or link that stands at the output's name:
// renames it to its name + "." + the current date serial text, in the same
// folder and never over a file of that name. Where it cannot, the old
// output stays as it was (see OldOutputStays).
void BackupExistingOutput();

// Whether the old output could not be moved aside and stays as it was;
// if so, says why and lets the place go. The run then ends with the error
// verdict.
bool OldOutputStays();

// Opens the output for writing, for the input open at in (input): creates
// it anew where nothing stands, never through or over anything that appears
// there and never more open than the input; or opens the device or pipe
// that stands there, unless it is a plain file (behind a descriptor's link
// such as /dev/stdout) or shares the input's bytes. A file it creates is
// given room for reserve bytes at once, keeping its size at 0, where its
// file system can: each write then allocates nothing. -1, with the reason
// told, when the output cannot or may not be written, and at once after an
// interrupt. Lets the place go.
int OpenOutput(int in, const struct stat& input, off_t reserve);

// Closes out, which OpenOutput opened and written bytes were written to,
// first giving back the room reserved past them: a run cut short, or text
// decoded from less than its size, holds no blocks past its end. False,
// with errno, when the close fails (a write refused only then).
bool CloseOutput(int out, off_t written);

// Lets the place go without opening it, for a run that stops before.
void CloseOutputPlace();
