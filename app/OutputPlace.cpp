#include "OutputPlace.h"

#include "Access.h"
#include "Backup.h"
#include "Console.h"
#include "SameData.h"
#include "Signals.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Room is reserved this far ahead of what is written (systemd's journal
// grows its files 8 MiB at a time).
constexpr off_t ReserveStep = off_t{8} << 20;

// Opens for writing the device or pipe at the place (write-only: a pipe
// whose reader leaves gives a broken pipe, not a hang); -1, with the
// reason told, when it may not be written. A block device is claimed for
// the run (O_EXCL), as mkfs does: the kernel refuses that while a file
// system, a journal or another device holds it, and lets none take it
// while the run writes it.
int OpenInPlace(OutputPlace& place, const ByteString& name, int in, const struct stat& input)
{
    const NameEnd& at = place.at;
    const bool device = S_ISBLK(at.status.st_mode);
    Failure why;
    int out = Reopen(at.node, at.status, at.folder, at.entry,
                     O_WRONLY | O_NOCTTY | O_CLOEXEC | (device ? O_EXCL : 0), why);
    // In use: opened only to be looked at, so that the reason is the one
    // that matters most (the input itself, say).
    const bool claimed = out >= 0 || !device || why.text != nullptr || why.error != EBUSY;
    if (!claimed)
        out = Reopen(at.node, at.status, at.folder, at.entry,
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, why);
    if (out < 0) {
        ReportFailure(name, why.text != nullptr ? "cannot write in place" : "cannot open", why);
        return -1;
    }
    // A plain file behind a descriptor's link such as /dev/stdout is not
    // written over.
    const char* refusal =
        S_ISREG(at.status.st_mode)
            ? "not a device or pipe"
            : OverlapReason(CompareData(place.storage, in, input, out, at.status, claimed), false);
    if (refusal == nullptr)
        return out;
    ReportProblem(name, "cannot write in place", refusal);
    close(out);
    return -1;
}

// Creates the output in the place's folder; -1, with the reason told.
int CreateOutput(OutputPlace& place, const ByteString& name, int in, const struct stat& input)
{
    const NameEnd& at = place.at;
    // A new file in a file system that lies within the input: "dd
    // if=/dev/sdb1 of=/mnt/sdb1/copy".
    if (const char* why =
            OverlapReason(CompareCreated(place.storage, in, input, at.folder), true)) {
        ReportProblem(name, "cannot create", why);
        return -1;
    }
    const int out = AboveStandardStreams(OpenUnlessInterrupted(
        at.folder, at.entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out < 0) {
        ReportError(name, "cannot create", errno);
        return -1;
    }
    MatchInputAccess(out, in, input);
    return out;
}

} // namespace

OutputPlace LocateOutput(const ByteString& name, const ByteString& input)
{
    OutputPlace place;
    if (!WalkName(name, place.at, place.refused, place.why)) {
        CloseOutputPlace(place);
        return place;
    }
    place.refused = nullptr;
    // Moving aside writes in the folder, as creating does (see CreateOutput).
    if (place.at.found != Found::OldOutput)
        return place;
    int looked = AboveStandardStreams(open(input.c_str(), O_PATH | O_CLOEXEC));
    struct stat status {};
    if (looked >= 0 && fstat(looked, &status) == 0) {
        if (const char* overlap = OverlapReason(
                CompareCreated(place.storage, looked, status, place.at.folder), true)) {
            CloseOutputPlace(place);
            place.refused = "cannot create";
            place.why = {0, overlap};
        }
    }
    CloseIfOpen(looked);
    return place;
}

void BackupExistingOutput(OutputPlace& place)
{
    if (place.refused != nullptr || place.at.found != Found::OldOutput)
        return;
    const int error = MoveAside(place.at.folder, place.at.entry);
    if (error == 0) {
        place.at.found = Found::Nothing;
        return;
    }
    CloseOutputPlace(place);
    place.refused = "cannot keep the existing output aside";
    place.why = {error, nullptr};
    place.stays = true;
}

bool OpenOutput(OutputPlace& place, const ByteString& name, int in, const struct stat& input,
                Output& output)
{
    output = {};
    if (place.refused != nullptr)
        ReportFailure(name, place.refused, place.why);
    else if (place.at.found == Found::InPlace)
        output.fd = OpenInPlace(place, name, in, input);
    else
        output.fd = CreateOutput(place, name, in, input);
    output.created = output.fd >= 0 && place.at.found == Found::Nothing;
    CloseOutputPlace(place);
    return output.fd >= 0;
}

// Reserves room for the next step past what is written: a hint only, so
// where the file system cannot (or has no room), the writes allocate as
// they go, and nothing more is reserved. A reservation that fails gives
// back at once what it took.
void ReserveAhead(Output& output)
{
    if (fallocate(output.fd, FALLOC_FL_KEEP_SIZE, output.written, ReserveStep) == 0) {
        output.reserved = output.written + ReserveStep;
        GiveBackAtSignal(output.fd);
        return;
    }
    [[maybe_unused]] const int given = ftruncate(output.fd, output.written);
    output.reserved = -1; // no more tries, and nothing left to give back
}

bool CloseOutput(Output& output, const ByteString& name)
{
    // Whatever fails, the run goes on to its close and verdict.
    GiveBackAtSignal(-1);
    bool kept = true;
    struct stat status {};
    if (output.reserved > output.written && ftruncate(output.fd, output.written) != 0) {
        ReportError(name, "cannot give back the room reserved past its end", errno);
        kept = false;
    } else if (output.created && fstat(output.fd, &status) == 0 &&
               status.st_size != output.written) {
        char why[96];
        std::snprintf(why, sizeof why, "holds %" PRId64 " bytes, not the %" PRId64 " written",
                      static_cast<std::int64_t>(status.st_size),
                      static_cast<std::int64_t>(output.written));
        ReportProblem(name, "write failed", why);
        kept = false;
    }
    const int fd = output.fd;
    output.fd = -1;
    if (close(fd) == 0)
        return kept;
    ReportError(name, "write failed", errno); // told only if nothing was before
    return false;
}

void CloseOutputPlace(OutputPlace& place)
{
    CloseIfOpen(place.at.node);
    CloseIfOpen(place.at.folder);
}
