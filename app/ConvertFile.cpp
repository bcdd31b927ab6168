#include "ConvertFile.h"

#include "Base64U.h"
#include "Console.h"
#include "Descriptors.h"
#include "ForeignText.h"
#include "Input.h"
#include "Progress.h"
#include "Signals.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

static_assert(sizeof(off_t) == 8, "sizes of 2 GiB and more need 64-bit file offsets");

// Every 1024 chunks (about 1 MiB) is often enough to look at the clock.
constexpr std::uint32_t ProgressChunks = 1024;

// The verdict line: whole when the run did all it had to. After the reason,
// where an interrupt stopped the run on InFile.
void WriteVerdict(const ByteString& InFile, bool whole)
{
    if (Interrupted() != 0)
        ReportInterrupt(InFile);
    WriteLine(whole ? "everything fine" : "an error has occured - action aborted");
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

// The text's first bytes, which tell what a text that is no Base64 is.
constexpr std::size_t HeadSize = 256;

// Tells that the text in InFile, which begins with head, was rejected at
// byte offset for what, and what it plainly is where its first bytes show
// it.
void ReportRejectedText(const ByteString& InFile, std::uint64_t offset, ByteString what,
                        std::string_view head)
{
    char where[32];
    std::snprintf(where, sizeof where, "byte %" PRIu64, offset);
    if (const ByteString foreign = DescribeForeignText(head, offset); !foreign.empty())
        what += " (" + foreign + ")";
    ReportProblem(InFile, where, what);
}

// The words for a byte the decoder refused.
ByteString InvalidByte(std::uint8_t byte)
{
    char text[16];
    std::snprintf(text, sizeof text, " 0x%02X", byte);
    return DescribeDecodeError(Base64DecodeError::InvalidByte) + ByteString(text);
}

// Tells where and why the decoder rejected the text in InFile, which
// begins with head.
void ReportDecodeFault(const ByteString& InFile, const Base64DecodeState& state,
                       std::string_view head)
{
    ByteString what = DescribeDecodeError(state.error);
    if (state.error == Base64DecodeError::InvalidByte) {
        what = InvalidByte(state.fault.byte);
    } else if (state.error == Base64DecodeError::MixedAlphabets) {
        // The alphabet told first is the other one than the fault's.
        const bool urlSafe = state.told.byte == '-' || state.told.byte == '_';
        char text[128];
        std::snprintf(text, sizeof text,
                      ": \"%c\" of the %s alphabet after \"%c\" of the %s one at byte %" PRIu64,
                      state.fault.byte, urlSafe ? "standard" : "URL-safe", state.told.byte,
                      urlSafe ? "URL-safe" : "standard", state.told.offset);
        what += text;
    }
    ReportRejectedText(InFile, state.fault.offset, what, head);
}

// Tells why a chunk of InFile, open at in, could not be read whole, done
// of size bytes in.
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

// Streams size bytes of InFile, open at in, through the conversion into
// the output OutFile; false, with the reason told (an interrupt's by the
// verdict), at the first thing that stops it.
bool Stream(const ByteString& InFile, int in, off_t size, const ByteString& OutFile, Output& output,
            bool EncodeMode)
{
    ByteString chunk(ChunkSize, '\0');
    ByteString converted;
    Base64DecodeState decodeState{};
    ByteString head;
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
                ReportShortRead(InFile, in, got, processed + (got > 0 ? got : 0), size);
                return false;
            }
            if (!EncodeMode && processed == 0) {
                head = ByteString(chunk.view().substr(0, HeadSize));
                // Armour is all alphabet and space to the URL-safe alphabet:
                // refused where it begins.
                if (IsArmour(head)) {
                    ReportRejectedText(
                        InFile, 0, InvalidByte(static_cast<std::uint8_t>(head.data()[0])), head);
                    return false;
                }
            }
            processed += got;
        }
        const bool accepted = ConvertChunk(chunk, last, converted, EncodeMode, decodeState);
        if (!WriteOutput(output, converted)) {
            ReportError(OutFile, "write failed", errno);
            return false;
        }
        if (!accepted) {
            ReportDecodeFault(InFile, decodeState, head);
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

void ConvertFile(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode,
                 OutputPlace& place)
{
    // 1. The names and the action.
    WriteLine("InFile : ", ShownName(InFile));
    WriteLine("OutFile: ", ShownName(OutFile));
    WriteLine(EncodeMode ? "Action :encode" : "Action :decode");
    if (place.stays) {
        ReportFailure(OutFile, place.refused, place.why);
        WriteVerdict(InFile, false);
        return;
    }
    // 2 to 4. The input, as it was looked at, and its size.
    struct stat input {};
    off_t size = 0;
    int in = OpenInput(InFile, input, size);
    // 5 and 6. The output: created anew, or a device or pipe in place.
    Output output;
    if (in < 0)
        CloseOutputPlace(place);
    else if (OpenOutput(place, OutFile, in, input, output)) {
        // 7 and 8. The chunks.
        StartProgress(static_cast<std::uint64_t>(size));
        bool whole = Stream(InFile, in, size, OutFile, output, EncodeMode);
        EndProgress();
        // 9 and 10. Both files closed, the output first: what the file
        // system refuses only then fails the run too, so the verdict comes
        // last.
        whole = CloseOutput(output, OutFile) && whole;
        CloseIfOpen(in);
        WriteVerdict(InFile, whole && Interrupted() == 0);
        return;
    }
    CloseIfOpen(in);
    // None where a file could not be opened, unless an interrupt ended the
    // open.
    if (Interrupted() != 0)
        WriteVerdict(InFile, false);
}
