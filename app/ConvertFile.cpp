#include "ConvertFile.h"

#include "Access.h"
#include "Base64U.h"
#include "Console.h"
#include "Descriptors.h"
#include "Interrupt.h"
#include "Progress.h"
#include "WriteAll.h"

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
        ReportProblem(InFile, "conversion stopped", "interrupted");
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

// The size of the open input in, whose status is status: a plain file's
// or a block device's. Files of the kernel's pseudo file systems say 0
// and have content, and often cannot seek. -1, with the reason told.
off_t InputSize(const ByteString& InFile, int in, const struct stat& status)
{
    if (S_ISREG(status.st_mode) && status.st_size == 0) {
        char probe = 0;
        if (read(in, &probe, 1) == 0)
            return 0;
        ReportProblem(InFile, "has no size (reports 0 bytes but is not empty)");
        return -1;
    }
    const off_t size = lseek(in, 0, SEEK_END);
    if (size < 0 || lseek(in, 0, SEEK_SET) < 0) {
        ReportError(InFile, "cannot find its size", errno);
        return -1;
    }
    return size;
}

// Opens the input and finds its size; -1, with the reason told, when it has
// none. Only plain files and block devices know their size; a pipe, a
// terminal or /dev/zero would read as empty or never end. They are refused
// from their name, before an open that would have effects (a writer that
// waits on a pipe would be let go), and the open takes only what was looked
// at: without waiting (a pipe put there since would hang it), then checked.
int OpenInput(const ByteString& InFile, struct stat& status, off_t& size)
{
    if (stat(InFile.c_str(), &status) != 0) {
        ReportError(InFile, "cannot open", errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
        ReportProblem(InFile, "has no size (not a plain file)");
        return -1;
    }
    int in =
        AboveStandardStreams(open(InFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (in < 0)
        ReportError(InFile, "cannot open", errno);
    else if (fstat(in, &opened) != 0)
        ReportError(InFile, "cannot find its size", errno);
    else if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
        ReportProblem(InFile, "cannot open", "replaced while it was opened");
    else if (fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK) == 0 &&
             (size = InputSize(InFile, in, opened)) >= 0)
        return in;
    CloseIfOpen(in);
    return -1;
}

// Whether a and b are one file, or one block device under two names.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return (a.st_dev == b.st_dev && a.st_ino == b.st_ino) ||
           (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev);
}

// Opens for writing the device or pipe that place holds; -1, with the
// reason told, when it may not be written. It is opened again through its
// descriptor, not its name, so that nothing put at the name since counts.
int OpenInPlace(const ByteString& OutFile, const OutputPlace& place, const struct stat& input)
{
    if (SameFile(place.status, input)) {
        ReportProblem(OutFile, "cannot write in place", "is the input itself");
        return -1;
    }
    // Write-only: a pipe whose reader leaves gives a broken pipe, not a hang.
    constexpr int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    char held[32];
    std::snprintf(held, sizeof held, "/proc/self/fd/%d", place.node);
    int out = AboveStandardStreams(OpenUnlessInterrupted(AT_FDCWD, held, flags));
    if (out < 0 && errno == ENOENT && Interrupted() == 0) {
        // No /proc here: the name once more, and a check of what it opened.
        out = AboveStandardStreams(OpenUnlessInterrupted(place.folder, place.entry.c_str(), flags));
    }
    if (out < 0) {
        // A pipe with no reader waits in the open; an interrupt ends it.
        if (Interrupted() == 0)
            ReportError(OutFile, "cannot open", errno);
        return -1;
    }
    struct stat status {};
    const char* refusal = nullptr;
    if (fstat(out, &status) != 0)
        refusal = std::strerror(errno);
    else if (status.st_dev != place.status.st_dev || status.st_ino != place.status.st_ino)
        refusal = "replaced while it was opened";
    // A plain file behind a descriptor's link such as /dev/stdout is not
    // written over.
    else if (S_ISREG(status.st_mode))
        refusal = "not a device or pipe";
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
    const int out = AboveStandardStreams(OpenUnlessInterrupted(
        place.folder, place.entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out < 0) {
        if (Interrupted() == 0)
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
        return OpenInPlace(OutFile, place, input);
    case OutputState::Absent:
        return CreateOutput(OutFile, place, in, input);
    default:
        ReportProblem(OutFile, place.what, place.why);
        return -1;
    }
}

// Fills chunk from in, reading again after a short read: network and FUSE
// file systems may give less than asked while more remains. The bytes
// read, fewer only at the end of the input; -1, with errno, when a read
// fails or an interrupt stops it.
ssize_t ReadChunk(int in, ByteString& chunk)
{
    std::size_t done = 0;
    while (done < chunk.size()) {
        const ssize_t got = read(in, chunk.data() + done, chunk.size() - done);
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

// Tells why a chunk could not be read whole, done of size bytes in.
void ReportShortRead(const ByteString& InFile, int in, ssize_t got, off_t done, off_t size)
{
    if (got < 0) {
        if (Interrupted() == 0)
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
// the reason told (an interrupt's by the caller), when it stops short.
bool Convert(const ByteString& InFile, int in, off_t size, const ByteString& OutFile, int out,
             bool EncodeMode)
{
    ByteString chunk(ChunkSize, '\0');
    ByteString converted;
    Base64DecodeState decodeState{};
    off_t processed = 0;
    bool failed = false;
    StartProgress(static_cast<std::uint64_t>(size));
    while (!failed && Interrupted() == 0) {
        // After the last chunk, what the conversion still holds.
        const bool last = processed == size;
        if (!last) {
            if (size - processed < static_cast<off_t>(chunk.size()))
                chunk.resize(static_cast<std::size_t>(size - processed));
            const ssize_t got = ReadChunk(in, chunk);
            if (got != static_cast<ssize_t>(chunk.size())) {
                const int error = errno;
                EndProgress();
                errno = error;
                ReportShortRead(InFile, in, got, processed + std::max<ssize_t>(got, 0), size);
                failed = true;
                break;
            }
            processed += got;
        }
        const bool rejected = !ConvertChunk(chunk, last, converted, EncodeMode, decodeState);
        if (!WriteAll(out, converted)) {
            const int error = errno;
            EndProgress();
            if (Interrupted() == 0)
                ReportError(OutFile, "write failed", error);
            failed = true;
        } else if (rejected) {
            EndProgress();
            ReportDecodeFault(InFile, decodeState);
            failed = true;
        } else if (last) {
            break;
        } else if (processed % ProgressStep == 0) {
            UpdateProgress(static_cast<std::uint64_t>(processed));
        }
    }
    EndProgress();
    return !failed && Interrupted() == 0;
}

} // namespace

void ConvertFile(const ByteString& InFile, const ByteString& OutFile, OutputPlace& place,
                 bool EncodeMode)
{
    AnnounceConversion(InFile, OutFile, EncodeMode);
    if (place.state == OutputState::Refused && place.verdict) {
        // The old output could not be moved aside: it stays as it is.
        ReportProblem(OutFile, place.what, place.why);
        CloseOutputPlace(place);
        ReportVerdict(InFile, true);
        return;
    }
    struct stat input {};
    off_t size = 0;
    const int in = OpenInput(InFile, input, size);
    const int out = in < 0 ? -1 : OpenOutput(OutFile, place, in, input);
    CloseOutputPlace(place);
    if (out < 0) {
        if (in >= 0)
            close(in);
        // Only an interrupt gets a verdict here: the open it ended.
        if (Interrupted() != 0)
            ReportVerdict(InFile, true);
        return;
    }
    bool failed = !Convert(InFile, in, size, OutFile, out, EncodeMode);
    // A write the file system only refuses at close still fails the run.
    if (close(out) != 0) {
        ReportError(OutFile, "write failed", errno);
        failed = true;
    }
    close(in);
    ReportVerdict(InFile, failed);
}
