#include "OutputPlace.h"

#include "Access.h"
#include "Backup.h"
#include "Console.h"
#include "Descriptors.h"
#include "Interrupt.h"
#include "NameWalk.h"
#include "RunControl.h"
#include "SameData.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The run's one output place: what the walk found at the end of its name,
// or why it may not be used.
struct OutputPlace {
    Walked at;
    const char* what = nullptr; // refused: the step that failed, and why
    Failure why;
    bool kept = false;  // refused as the old output could not be moved aside
    off_t reserved = 0; // the room a created output was given
};
OutputPlace Place;

// Refuses the place, letting go of what it holds: what step failed, and why.
void Refuse(const char* what, const Failure& why)
{
    CloseOutputPlace();
    Place.what = what;
    Place.why = why;
}

// Opens for writing the device or pipe at the place (write-only: a pipe
// whose reader leaves gives a broken pipe, not a hang); -1, with the
// reason told, when it may not be written. A block device is claimed for
// the run (O_EXCL), as mkfs does: the kernel refuses that while a file
// system, a journal or another device holds it, and lets none take it
// while the run writes it.
int OpenInPlace(int in, const struct stat& input)
{
    const bool device = S_ISBLK(Place.at.status.st_mode);
    Failure why;
    int out = Reopen(Place.at.node, Place.at.status, Place.at.folder, Place.at.entry,
                     O_WRONLY | O_NOCTTY | O_CLOEXEC | (device ? O_EXCL : 0), why);
    // In use: opened only to be looked at, so that the reason is the one
    // that matters most (the input itself, say).
    const bool held = out >= 0 || !device || why.text != nullptr || why.error != EBUSY;
    if (!held)
        out = Reopen(Place.at.node, Place.at.status, Place.at.folder, Place.at.entry,
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, why);
    if (out < 0) {
        ReportFailure(OutFileName, why.text != nullptr ? "cannot write in place" : "cannot open",
                      why);
        return -1;
    }
    // A plain file behind a descriptor's link such as /dev/stdout is not
    // written over.
    const char* refusal =
        S_ISREG(Place.at.status.st_mode)
            ? "not a device or pipe"
            : OverlapReason(CompareData(in, input, out, Place.at.status, held), false);
    if (refusal == nullptr)
        return out;
    ReportProblem(OutFileName, "cannot write in place", refusal);
    close(out);
    return -1;
}

// Gives the new file out room for reserve bytes at once, keeping its size:
// only a hint, so where the file system cannot, the writes allocate as
// they go. Never more than it has free, which would leave every other
// writer a full disk long before the run got that far; a reservation that
// fails gives back at once what it took.
void Reserve(int out, off_t reserve)
{
    struct statfs system {};
    if (reserve <= 0 || fstatfs(out, &system) != 0 || system.f_bsize <= 0 ||
        static_cast<std::uint64_t>(reserve / system.f_bsize) >= system.f_bavail)
        return;
    if (fallocate(out, FALLOC_FL_KEEP_SIZE, 0, reserve) == 0) {
        Place.reserved = reserve;
        return;
    }
    [[maybe_unused]] const int given = ftruncate(out, 0);
}

// Creates the output in the place's folder, with room for reserve bytes;
// -1, with the reason told.
int CreateOutput(int in, const struct stat& input, off_t reserve)
{
    // A new file in a file system that lies within the input: "dd
    // if=/dev/sdb1 of=/mnt/sdb1/copy".
    if (const char* why = OverlapReason(CompareCreated(in, input, Place.at.folder), true)) {
        ReportProblem(OutFileName, "cannot create", why);
        return -1;
    }
    const int out = AboveStandardStreams(OpenUnlessInterrupted(
        Place.at.folder, Place.at.entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out < 0) {
        ReportError(OutFileName, "cannot create", errno);
        return -1;
    }
    MatchInputAccess(out, in, input);
    Reserve(out, reserve);
    return out;
}

} // namespace

void LocateOutput(const ByteString& name, const ByteString& input)
{
    const char* what = nullptr;
    Failure why;
    if (!WalkName(name, Place.at, what, why)) {
        Refuse(what, why);
        return;
    }
    // Moving aside writes in the folder, as creating does (see CreateOutput).
    if (Place.at.found != Found::Entry)
        return;
    int looked = AboveStandardStreams(open(input.c_str(), O_PATH | O_CLOEXEC));
    struct stat status {};
    if (looked >= 0 && fstat(looked, &status) == 0)
        if (const char* overlap =
                OverlapReason(CompareCreated(looked, status, Place.at.folder), true))
            Refuse("cannot create", {0, overlap});
    CloseIfOpen(looked);
}

void BackupExistingOutput()
{
    if (Place.what != nullptr || Place.at.found != Found::Entry)
        return;
    const int error = MoveAside(Place.at.folder, Place.at.entry);
    if (error == 0) {
        Place.at.found = Found::Nothing;
        return;
    }
    Refuse("cannot keep the existing output aside", {error, nullptr});
    Place.kept = true;
}

bool OldOutputStays()
{
    if (Place.kept)
        ReportFailure(OutFileName, Place.what, Place.why);
    return Place.kept;
}

int OpenOutput(int in, const struct stat& input, off_t reserve)
{
    int out = -1;
    if (Place.what != nullptr)
        ReportFailure(OutFileName, Place.what, Place.why);
    else if (Place.at.found == Found::Special)
        out = OpenInPlace(in, input);
    else
        out = CreateOutput(in, input, reserve);
    CloseOutputPlace();
    return out;
}

bool CloseOutput(int out, off_t written)
{
    // Whether it can or not, the run goes on to its close and verdict.
    if (written < Place.reserved) {
        [[maybe_unused]] const int given = ftruncate(out, written);
    }
    return close(out) == 0;
}

void CloseOutputPlace()
{
    CloseIfOpen(Place.at.node);
    CloseIfOpen(Place.at.folder);
}
