#include "ConvertFile.h"

#include "Access.h"
#include "Base64U.h"
#include "Console.h"
#include "Descriptors.h"
#include "Interrupt.h"
#include "Progress.h"
#include "SameData.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

static_assert(sizeof(off_t) == 8, "sizes of 2 GiB and more need 64-bit file offsets");

// Every 1024 chunks (about 1 MiB) is often enough to look at the clock.
constexpr off_t ProgressStep = 1024 * ChunkSize;

void AnnounceConversion(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode)
{
    WriteLine("InFile : ", ShownName(InFile));
    WriteLine("OutFile: ", ShownName(OutFile));
    WriteLine(EncodeMode ? "Action :encode" : "Action :decode");
}

// The verdict line, after the reason when an interrupt stopped the run.
void ReportVerdict(const ByteString& InFile, bool failed)
{
    if (Interrupted() != 0) {
        ReportInterrupt(InFile);
        failed = true;
    }
    WriteLine(failed ? "an error has occured - action aborted" : "everything fine");
}

// Converts one chunk into converted, or with last the end of the input;
// false when decoding rejects the input (converted then holds the bytes
// decoded before the fault).
bool ConvertChunk(std::string_view chunk, bool last, ByteString& converted, bool EncodeMode,
                  Base64DecodeState& decodeState)
{
    if (EncodeMode) {
        if (last)
            converted.clear();
        else
            EncodeBase64(chunk, converted);
        return true;
    }
    return last ? FinishDecodeBase64(converted, decodeState)
                : DecodeBase64(chunk, converted, decodeState);
}

void ReportDecodeFault(const ByteString& InFile, const Base64DecodeState& state)
{
    char where[32];
    std::snprintf(where, sizeof where, "byte %" PRIu64, state.errorOffset);
    ByteString what = DescribeDecodeError(state.error);
    if (state.error == Base64DecodeError::InvalidByte) {
        char byte[8];
        std::snprintf(byte, sizeof byte, " 0x%02X", state.errorByte);
        what += byte;
    }
    ReportProblem(InFile, where, what);
}

// Reads into data until size bytes are in or the input ends, reading
// again after a short read (network and FUSE file systems may give less
// than asked while more remains) or a signal that is no interrupt. The
// bytes read, fewer only at the end of the input; -1, with errno, when a
// read fails or an interrupt stops it.
ssize_t ReadFully(int in, char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(in, data + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0)
            break;
        if (errno != EINTR || Interrupted() != 0)
            return -1;
    }
    return static_cast<ssize_t>(done);
}

// The size of the open input in, whose status is status: a plain file's
// or a block device's. Files of the kernel's pseudo file systems say 0
// and have content, and often cannot seek. -1, with the reason told.
off_t InputSize(const ByteString& InFile, int in, const struct stat& status)
{
    if (S_ISREG(status.st_mode) && status.st_size == 0) {
        char probe = 0;
        const ssize_t got = ReadFully(in, &probe, 1);
        if (got == 0)
            return 0;
        if (got > 0)
            ReportProblem(InFile, "has no size (reports 0 bytes but is not empty)");
        else
            ReportError(InFile, "read failed", errno);
        return -1;
    }
    const off_t size = lseek(in, 0, SEEK_END);
    if (size < 0 || lseek(in, 0, SEEK_SET) < 0) {
        ReportError(InFile, "cannot find its size", errno);
        return -1;
    }
    return size;
}

// Why a reopen was refused, beside the errno values: what opened is not
// what was looked at.
constexpr int Replaced = -1;

// Opens again, with flags, what node looked at (status): through /proc, so
// that nothing put at the name since counts; where /proc is missing, by
// name in folder once more. Either way what opened must be what was looked
// at. The descriptor, or -1 with why: an errno value or Replaced. An open
// that waits (a pipe's, for its other end) ends at an interrupt.
int Reopen(int node, const struct stat& status, int folder, const ByteString& name, int flags,
           int& why)
{
    char held[32];
    std::snprintf(held, sizeof held, "/proc/self/fd/%d", node);
    int fd = AboveStandardStreams(OpenUnlessInterrupted(AT_FDCWD, held, flags));
    if (fd < 0 && errno == ENOENT)
        fd = AboveStandardStreams(OpenUnlessInterrupted(folder, name.c_str(), flags));
    struct stat opened {};
    if (fd < 0 || fstat(fd, &opened) != 0) {
        why = errno;
        CloseIfOpen(fd);
        return -1;
    }
    if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
        why = Replaced;
        close(fd);
        return -1;
    }
    return fd;
}

// Tells why a reopen failed.
void ReportReopen(const ByteString& name, const char* what, int why)
{
    if (why == Replaced)
        ReportProblem(name, what, "replaced while it was opened");
    else
        ReportError(name, what, why);
}

// Opens for reading the file that node holds, when it has a size, with
// its status; -1, with the reason told.
int OpenLookedAt(const ByteString& InFile, int node, struct stat& status)
{
    if (fstat(node, &status) != 0) {
        ReportError(InFile, "cannot find its size", errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
        ReportProblem(InFile, "has no size (not a plain file)");
        return -1;
    }
    // Without waiting: a file leased by another process is not waited for.
    int why = 0;
    const int in =
        Reopen(node, status, AT_FDCWD, InFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, why);
    if (in < 0) {
        ReportReopen(InFile, "cannot open", why);
        return -1;
    }
    // Reads wait for their bytes from here on.
    if (fcntl(in, F_SETFL, 0) != 0) {
        ReportError(InFile, "cannot open", errno);
        close(in);
        return -1;
    }
    return in;
}

// Opens the input and finds its size; -1, with the reason told, when it has
// none. Only plain files and block devices know their size; a pipe, a
// terminal or /dev/zero would read as empty or never end. The input is
// looked at without being opened (O_PATH), and only what was looked at is
// opened, so that no pipe is opened: that would have effects (a writer
// that waits on it would be let go). Without /proc the name is opened
// again, and a pipe put there at that instant is opened before it is
// refused.
int OpenInput(const ByteString& InFile, struct stat& status, off_t& size)
{
    const int node = AboveStandardStreams(open(InFile.c_str(), O_PATH | O_CLOEXEC));
    if (node < 0) {
        ReportError(InFile, "cannot open", errno);
        return -1;
    }
    const int in = OpenLookedAt(InFile, node, status);
    close(node);
    if (in < 0)
        return -1;
    size = InputSize(InFile, in, status);
    if (size >= 0)
        return in;
    close(in);
    return -1;
}

// Tells why place was refused.
void ReportRefusal(const ByteString& OutFile, const OutputPlace& place)
{
    constexpr const char* Planted = "belongs to another user in a shared folder";
    if (place.error == PlantedLink)
        ReportProblem(OutFile, "cannot follow a link", Planted);
    else if (place.error == PlantedEntry)
        ReportProblem(OutFile, "cannot write in place", Planted);
    else if (place.reason != nullptr)
        ReportProblem(OutFile, place.what, place.reason);
    else
        ReportError(OutFile, place.what, place.error);
}

// Opens for writing the device or pipe that place holds; -1, with the
// reason told, when it may not be written.
int OpenInPlace(const ByteString& OutFile, const OutputPlace& place, int in,
                const struct stat& input)
{
    // Write-only: a pipe whose reader leaves gives a broken pipe, not a hang.
    int why = 0;
    const int out = Reopen(place.node, place.status, place.folder, place.entry,
                           O_WRONLY | O_NOCTTY | O_CLOEXEC, why);
    if (out < 0) {
        ReportReopen(OutFile, why == Replaced ? "cannot write in place" : "cannot open", why);
        return -1;
    }
    // A plain file behind a descriptor's link such as /dev/stdout is not
    // written over.
    const char* refusal = S_ISREG(place.status.st_mode)
                              ? "not a device or pipe"
                              : OverlapReason(CompareData(in, input, out, place.status), false);
    if (refusal == nullptr)
        return out;
    ReportProblem(OutFile, "cannot write in place", refusal);
    close(out);
    return -1;
}

// Creates the output in place's folder, never through or over anything
// already there, and no more open than the input; -1, with the reason told.
int CreateOutput(const ByteString& OutFile, const OutputPlace& place, int in,
                 const struct stat& input)
{
    // A new file in a file system that lies within the input: "dd
    // if=/dev/sdb1 of=/mnt/sdb1/copy".
    if (const char* why = OverlapReason(CompareCreated(in, input, place.folder), true)) {
        ReportProblem(OutFile, "cannot create", why);
        return -1;
    }
    const int out = AboveStandardStreams(OpenUnlessInterrupted(
        place.folder, place.entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out < 0) {
        ReportError(OutFile, "cannot create", errno);
        return -1;
    }
    MatchInputAccess(out, in, input);
    return out;
}

// Opens the output where place says; -1, with the reason told, when it
// cannot or may not be written, and at once after an interrupt.
int OpenOutput(const ByteString& OutFile, const OutputPlace& place, int in,
               const struct stat& input)
{
    switch (place.state) {
    case OutputState::InPlace:
        return OpenInPlace(OutFile, place, in, input);
    case OutputState::ToCreate:
        return CreateOutput(OutFile, place, in, input);
    default:
        ReportRefusal(OutFile, place);
        return -1;
    }
}

// Tells why a chunk could not be read whole, done of size bytes in.
void ReportShortRead(const ByteString& InFile, int in, ssize_t got, off_t done, off_t size)
{
    if (got < 0) {
        ReportError(InFile, "read failed", errno);
        return;
    }
    const off_t now = lseek(in, 0, SEEK_END);
    if (now >= 0 && now < size) {
        ReportProblem(InFile, "read failed", "input shrank while it was read");
        return;
    }
    char why[96];
    std::snprintf(why, sizeof why,
                  "input ends before its reported size (%" PRId64 " of %" PRId64 " bytes)",
                  static_cast<std::int64_t>(done), static_cast<std::int64_t>(size));
    ReportProblem(InFile, "read failed", why);
}

// Streams size bytes of in through the conversion into out; false, with
// the reason told (an interrupt's by the caller), at the first thing that
// stops it.
bool Stream(const ByteString& InFile, int in, off_t size, const ByteString& OutFile, int out,
            bool EncodeMode)
{
    ByteString chunk(ChunkSize, '\0');
    ByteString converted;
    Base64DecodeState decodeState{};
    off_t processed = 0;
    while (Interrupted() == 0) {
        // After the last chunk, what the conversion still holds.
        const bool last = processed == size;
        if (!last) {
            if (size - processed < static_cast<off_t>(chunk.size()))
                chunk.resize(static_cast<std::size_t>(size - processed));
            const ssize_t got = ReadFully(in, chunk.data(), chunk.size());
            if (got != static_cast<ssize_t>(chunk.size())) {
                ReportShortRead(InFile, in, got, processed + std::max<ssize_t>(got, 0), size);
                return false;
            }
            processed += got;
        }
        const bool accepted = ConvertChunk(chunk, last, converted, EncodeMode, decodeState);
        if (!WriteToOutput(out, converted)) {
            ReportError(OutFile, "write failed", errno);
            return false;
        }
        if (!accepted) {
            ReportDecodeFault(InFile, decodeState);
            return false;
        }
        if (last)
            return true;
        if (processed % ProgressStep == 0)
            UpdateProgress(static_cast<std::uint64_t>(processed));
    }
    return false;
}

} // namespace

void ConvertFile(const ByteString& InFile, const ByteString& OutFile, OutputPlace& place,
                 bool EncodeMode)
{
    AnnounceConversion(InFile, OutFile, EncodeMode);
    if (place.backupFailed) {
        // The old output could not be moved aside: it stays as it is.
        ReportRefusal(OutFile, place);
        CloseOutputPlace(place);
        ReportVerdict(InFile, true);
        return;
    }
    struct stat input {};
    off_t size = 0;
    int in = OpenInput(InFile, input, size);
    const int out = in < 0 ? -1 : OpenOutput(OutFile, place, in, input);
    CloseOutputPlace(place);
    if (out < 0) {
        CloseIfOpen(in);
        // Only an interrupt gets a verdict here: the open it ended.
        if (Interrupted() != 0)
            ReportVerdict(InFile, true);
        return;
    }
    StartProgress(static_cast<std::uint64_t>(size));
    bool whole = Stream(InFile, in, size, OutFile, out, EncodeMode);
    EndProgress();
    // A write the file system only refuses at close still fails the run.
    if (close(out) != 0) {
        ReportError(OutFile, "write failed", errno);
        whole = false;
    }
    close(in);
    ReportVerdict(InFile, !whole);
}
