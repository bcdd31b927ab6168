#include "ConvertFile.h"

#include "Base64U.h"
#include "Console.h"
#include "FileExists.h"
#include "Interrupt.h"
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

// Opens the input without blocking (a pipe with no writer would hang the
// open) and finds its size; -1, with the reason told, when it has none.
int OpenInput(const ByteString& InFile, off_t& size)
{
    const int in = open(InFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
        ReportError(InFile, "cannot open", errno);
        return -1;
    }
    // Only plain files and block devices know their size; a pipe, a
    // terminal or /dev/zero would read as empty or never end.
    struct stat status {};
    if (fstat(in, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
        ReportProblem(InFile, "has no size (not a plain file)");
        close(in);
        return -1;
    }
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

// Creates the output, or opens the special file left in place for it; -1,
// with the reason told, when neither works. Never follows a link to, reuses
// or cuts a file that someone else put at the name.
int OpenOutput(const ByteString& OutFile, bool OutputInPlace)
{
    if (!OutputInPlace) {
        const int out =
            open(OutFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (out < 0)
            ReportError(OutFile, "cannot create", errno);
        return out;
    }
    // Write-only: a pipe whose reader leaves gives a broken pipe, not a hang.
    const int out = open(OutFile.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out < 0) {
        // A pipe with no reader blocks the open; an interrupt ends the wait
        // and is told by the caller.
        if (errno != EINTR || Interrupted() == 0)
            ReportError(OutFile, "cannot open", errno);
        return -1;
    }
    // A plain file there (put in place since the backup step looked, or
    // behind a descriptor's link such as /dev/stdout) is not written over.
    struct stat status {};
    if (fstat(out, &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
        ReportProblem(OutFile, "cannot write in place", "not a device or pipe");
        close(out);
        return -1;
    }
    return out;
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
    const int in = OpenInput(InFile, size);
    if (in < 0)
        return;
    const int out = Interrupted() != 0 ? -1 : OpenOutput(OutFile, OutputInPlace);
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
    unsigned chunks = 0;
    while (processed < size && !failed && Interrupted() == 0) {
        if (size - processed < static_cast<off_t>(chunk.size()))
            chunk.resize(static_cast<std::size_t>(size - processed));
        const ssize_t got = read(in, chunk.data(), chunk.size());
        if (got != static_cast<ssize_t>(chunk.size())) {
            const int error = errno;
            if (got < 0 && error == EINTR)
                continue; // an interrupt ends the loop above
            EndProgress();
            if (got < 0)
                ReportError(InFile, "read failed", error);
            else
                ReportProblem(InFile, "read failed", "input shrank while it was read");
            failed = true;
            break;
        }
        processed += got;
        const bool rejected = !ConvertChunk(chunk, converted, EncodeMode, decodeState);
        failed = !WriteResult(out, converted, rejected, InFile, OutFile, decodeState);
        // Every 1024 chunks (about 1 MiB) is often enough to look at the clock.
        if (++chunks % 1024 == 0)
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
