#include "ConvertFile.h"

#include "Base64U.h"
#include "Console.h"
#include "FileExists.h"
#include "Interrupt.h"
#include "Links.h"
#include "Progress.h"
#include "WriteAll.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

static_assert(sizeof(off_t) == 8, "sizes of 2 GiB and more need 64-bit file offsets");

// Every 1024 chunks (about 1 MiB) is often enough to look at the clock.
constexpr off_t ProgressStep = 1024 * ChunkSize;

// Converts one chunk into converted; false when decoding rejects the input
// (converted then holds the bytes decoded before the fault).
bool ConvertChunk(std::string_view chunk, ByteString& converted, bool EncodeMode,
                  Base64DecodeState& decodeState)
{
    if (EncodeMode) {
        EncodeBase64(chunk, converted);
        return true;
    }
    return DecodeBase64(chunk, converted, decodeState);
}

// What is left to write once the whole input has been read.
bool FinishConversion(ByteString& converted, bool EncodeMode, Base64DecodeState& decodeState)
{
    if (EncodeMode) {
        converted.clear();
        return true;
    }
    return FinishDecodeBase64(converted, decodeState);
}

void ReportDecodeError(const ByteString& InFile, const Base64DecodeState& state)
{
    char where[32];
    std::snprintf(where, sizeof where, "byte %" PRIu64, state.errorOffset);
    std::string what = DescribeDecodeError(state.error);
    if (state.error == Base64DecodeError::InvalidByte) {
        char byte[8];
        std::snprintf(byte, sizeof byte, " 0x%02X", state.errorByte);
        what += byte;
    }
    ReportProblem(InFile, where, what);
}

// Writes one result of the conversion and tells why the run stops there,
// if it does: a failed write, or a decoding fault in the chunk (an
// interrupt is told by the caller). False when the run stops.
bool WriteResult(int out, const ByteString& converted, bool rejected, const ByteString& InFile,
                 const ByteString& OutFile, const Base64DecodeState& decodeState)
{
    if (!WriteAll(out, converted)) {
        const int error = errno;
        EndProgress();
        if (Interrupted() == 0)
            ReportError(OutFile, "write failed", error);
        return false;
    }
    if (rejected) {
        EndProgress();
        ReportDecodeError(InFile, decodeState);
        return false;
    }
    return true;
}

// A descriptor above standard input, output and error: one of them may be
// closed, and a file opened in its place would receive what is meant for
// it. Closes fd when it has to move it.
int AboveStandardStreams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

// Opens the input without blocking (a pipe with no writer would hang the
// open) and finds its size and permissions; -1, with the reason told, when
// it has no size.
int OpenInput(const ByteString& InFile, off_t& size, mode_t& mode)
{
    const int in =
        AboveStandardStreams(open(InFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in < 0) {
        ReportError(InFile, "cannot open", errno);
        return -1;
    }
    // Only plain files and block devices know their size; a pipe, a
    // terminal or /dev/zero would read as empty or never end.
    struct stat status {};
    if (fstat(in, &status) != 0) {
        ReportError(InFile, "cannot find its size", errno);
        close(in);
        return -1;
    }
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
        ReportProblem(InFile, "has no size (not a plain file)");
        close(in);
        return -1;
    }
    mode = status.st_mode;
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
    size = lseek(in, 0, SEEK_END);
    if (size < 0 || lseek(in, 0, SEEK_SET) < 0) {
        ReportError(InFile, "cannot find its size", errno);
        close(in);
        return -1;
    }
    // Files of the kernel's pseudo file systems say 0 and have content.
    char probe = 0;
    if (size == 0 && read(in, &probe, 1) != 0) {
        ReportProblem(InFile, "has no size (reports 0 bytes but is not empty)");
        close(in);
        return -1;
    }
    return in;
}

// Opens the device or pipe that the backup step left at the output name;
// -1, with the reason told, when it may not be written. What another user
// put in a shared folder is refused before the open, which has effects on
// a pipe or device; a swap while the open waited is refused after it.
int OpenInPlace(const ByteString& OutFile)
{
    if (FollowLinks(OutFile).planted) {
        ReportProblem(OutFile, "cannot write in place",
                      "belongs to another user in a shared folder");
        return -1;
    }
    struct stat before {};
    if (stat(OutFile.c_str(), &before) != 0) {
        ReportError(OutFile, "cannot open", errno);
        return -1;
    }
    // Write-only: a pipe whose reader leaves gives a broken pipe, not a hang.
    const int out = AboveStandardStreams(
        OpenUnlessInterrupted(OutFile.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (out < 0) {
        // A pipe with no reader blocks the open; an interrupt ends the wait
        // and is told by the caller.
        if (Interrupted() == 0)
            ReportError(OutFile, "cannot open", errno);
        return -1;
    }
    struct stat status {};
    if (fstat(out, &status) != 0) {
        ReportError(OutFile, "cannot write in place", errno);
        close(out);
        return -1;
    }
    const char* refusal = nullptr;
    if (status.st_dev != before.st_dev || status.st_ino != before.st_ino)
        refusal = "replaced while it was opened";
    // A plain file there (put in place since the backup step looked, or
    // behind a descriptor's link such as /dev/stdout) is not written over;
    // a directory never opens for writing.
    else if (S_ISREG(status.st_mode))
        refusal = "not a device or pipe";
    if (refusal != nullptr) {
        ReportProblem(OutFile, "cannot write in place", refusal);
        close(out);
        return -1;
    }
    return out;
}

// Creates the output, or opens the special file left in place for it; -1,
// with the reason told, when neither works, and -1 at once after an
// interrupt (told by the caller). Never follows a link to, reuses or cuts a
// file that someone else put at the name. A created output is never more
// readable or writable than the input (mode).
int OpenOutput(const ByteString& OutFile, bool OutputInPlace, mode_t mode)
{
    if (OutputInPlace)
        return OpenInPlace(OutFile);
    const int out = AboveStandardStreams(OpenUnlessInterrupted(
        OutFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0666));
    if (out < 0 && Interrupted() == 0)
        ReportError(OutFile, "cannot create", errno);
    return out;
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

// Why the input ended after read of its size bytes.
std::string EndedEarly(int in, off_t read, off_t size)
{
    const off_t now = lseek(in, 0, SEEK_END);
    if (now >= 0 && now < size)
        return "input shrank while it was read";
    return "input ends before its reported size (" + std::to_string(read) + " of " +
           std::to_string(size) + " bytes)";
}

} // namespace

void AnnounceConversion(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode)
{
    WriteLine("InFile : ", ShownName(InFile));
    WriteLine("OutFile: ", ShownName(OutFile));
    WriteLine(EncodeMode ? "Action :encode" : "Action :decode");
}

void ReportVerdict(bool failed)
{
    WriteLine(failed ? "an error has occured - action aborted" : "everything fine");
}

void ConvertFile(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode,
                 bool OutputInPlace)
{
    AnnounceConversion(InFile, OutFile, EncodeMode);
    if (!FileExists(InFile)) {
        ReportError(InFile, "cannot open", errno);
        return;
    }
    off_t size = 0;
    mode_t mode = 0;
    const int in = OpenInput(InFile, size, mode);
    if (in < 0)
        return;
    const int out = OpenOutput(OutFile, OutputInPlace, mode);
    if (out < 0) {
        close(in);
        if (Interrupted() != 0) {
            ReportProblem(InFile, "conversion stopped", "interrupted");
            ReportVerdict(true);
        }
        return;
    }

    ByteString chunk(ChunkSize, '\0');
    ByteString converted;
    Base64DecodeState decodeState{};
    bool failed = false;
    off_t processed = 0;
    StartProgress(static_cast<std::uint64_t>(size));
    while (processed < size && !failed && Interrupted() == 0) {
        if (size - processed < static_cast<off_t>(chunk.size()))
            chunk.resize(static_cast<std::size_t>(size - processed));
        const ssize_t got = ReadChunk(in, chunk);
        if (got != static_cast<ssize_t>(chunk.size())) {
            const int error = errno;
            EndProgress();
            if (got >= 0)
                ReportProblem(InFile, "read failed", EndedEarly(in, processed + got, size));
            else if (Interrupted() == 0)
                ReportError(InFile, "read failed", error);
            failed = true;
            break;
        }
        processed += got;
        const bool rejected = !ConvertChunk(chunk, converted, EncodeMode, decodeState);
        failed = !WriteResult(out, converted, rejected, InFile, OutFile, decodeState);
        if (processed % ProgressStep == 0)
            UpdateProgress(static_cast<std::uint64_t>(processed));
    }
    EndProgress();
    if (!failed && Interrupted() == 0) {
        const bool rejected = !FinishConversion(converted, EncodeMode, decodeState);
        failed = !WriteResult(out, converted, rejected, InFile, OutFile, decodeState);
    }
    // A write the file system only refuses at close still fails the run.
    if (close(out) != 0) {
        ReportError(OutFile, "write failed", errno);
        failed = true;
    }
    close(in);
    if (Interrupted() != 0) {
        ReportProblem(InFile, "conversion stopped", "interrupted");
        failed = true;
    }
    ReportVerdict(failed);
}
