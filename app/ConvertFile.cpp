#include "ConvertFile.h"

#include "Base64U.h"
#include "Console.h"
#include "Descriptors.h"
#include "Input.h"
#include "Interrupt.h"
#include "OutputPlace.h"
#include "Progress.h"
#include "RunControl.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

static_assert(sizeof(off_t) == 8, "sizes of 2 GiB and more need 64-bit file offsets");

// Every 1024 chunks (about 1 MiB) is often enough to look at the clock.
constexpr std::uint32_t ProgressChunks = 1024;

// The verdict line, after the reason when an interrupt stopped the run.
void WriteVerdict(bool failed)
{
    if (Interrupted() != 0) {
        ReportInterrupt(InFileName);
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

void ReportDecodeFault(const Base64DecodeState& state)
{
    char where[32];
    std::snprintf(where, sizeof where, "byte %" PRIu64, state.errorOffset);
    ByteString what = DescribeDecodeError(state.error);
    if (state.error == Base64DecodeError::InvalidByte) {
        char byte[8];
        std::snprintf(byte, sizeof byte, " 0x%02X", state.errorByte);
        what += byte;
    }
    ReportProblem(InFileName, where, what);
}

// Tells why a chunk could not be read whole, done of size bytes in.
void ReportShortRead(int in, ssize_t got, off_t done, off_t size)
{
    if (got < 0) {
        ReportError(InFileName, "read failed", errno);
        return;
    }
    const off_t now = lseek(in, 0, SEEK_END);
    if (now >= 0 && now < size) {
        ReportProblem(InFileName, "read failed", "input shrank while it was read");
        return;
    }
    char why[96];
    std::snprintf(why, sizeof why,
                  "input ends before its reported size (%" PRId64 " of %" PRId64 " bytes)",
                  static_cast<std::int64_t>(done), static_cast<std::int64_t>(size));
    ReportProblem(InFileName, "read failed", why);
}

// The most text the conversion of size bytes gives: all of it when
// encoding, less when decoding text with white space or padding.
off_t TextSize(off_t size, bool EncodeMode)
{
    return EncodeMode ? (size + 2) / 3 * 4 : size / 4 * 3;
}

// Streams size bytes of in through the conversion into out, counting the
// bytes written; false, with the reason told (an interrupt's by the
// verdict), at the first thing that stops it.
bool Stream(int in, off_t size, int out, bool EncodeMode, off_t& written)
{
    ByteString chunk(ChunkSize, '\0');
    ByteString converted;
    Base64DecodeState decodeState{};
    off_t processed = 0;
    std::uint32_t chunks = 0;
    while (Interrupted() == 0) {
        // After the last chunk, what the conversion still holds.
        const bool last = processed == size;
        if (!last) {
            if (size - processed < static_cast<off_t>(chunk.size()))
                chunk.resize(static_cast<std::size_t>(size - processed));
            const ssize_t got = ReadFully(in, chunk.data(), chunk.size());
            if (got != static_cast<ssize_t>(chunk.size())) {
                ReportShortRead(in, got, processed + (got > 0 ? got : 0), size);
                return false;
            }
            processed += got;
        }
        const bool accepted = ConvertChunk(chunk, last, converted, EncodeMode, decodeState);
        const std::size_t wrote = WriteToOutput(out, converted);
        written += static_cast<off_t>(wrote);
        if (wrote != converted.size()) {
            ReportError(OutFileName, "write failed", errno);
            return false;
        }
        if (!accepted) {
            ReportDecodeFault(decodeState);
            return false;
        }
        if (last)
            return true;
        if (++chunks % ProgressChunks == 0)
            UpdateProgress(static_cast<std::uint64_t>(processed));
    }
    return false;
}

} // namespace

void ConvertFile(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode)
{
    // 1. The names and the action.
    WriteLine("InFile : ", ShownName(InFile));
    WriteLine("OutFile: ", ShownName(OutFile));
    WriteLine(EncodeMode ? "Action :encode" : "Action :decode");
    if (OldOutputStays()) {
        WriteVerdict(true);
        return;
    }
    // 2 to 4. The input, as it was looked at, and its size.
    struct stat input {};
    off_t size = 0;
    int in = OpenInput(InFile, input, size);
    // 5 and 6. The output: created anew, with room for the whole text at
    // once, or a device or pipe in place.
    const int out = in < 0 ? -1 : OpenOutput(in, input, TextSize(size, EncodeMode));
    CloseOutputPlace();
    bool whole = false;
    off_t written = 0;
    if (out >= 0) {
        // 7 and 8. The chunks.
        StartProgress(static_cast<std::uint64_t>(size));
        whole = Stream(in, size, out, EncodeMode, written);
        EndProgress();
    }
    // 9 and 10. Both files closed, the output first: a write that the file
    // system refuses only at its close fails the run too, so the verdict
    // comes last. None where a file could not be opened, unless an
    // interrupt ended the open.
    if (out >= 0 && !CloseOutput(out, written) && whole) {
        ReportError(OutFileName, "write failed", errno);
        whole = false;
    }
    CloseIfOpen(in);
    if (out >= 0 || Interrupted() != 0)
        WriteVerdict(!whole);
}
