#include "ConvertFile.h"

#include "Console.h"
#include "FileExists.h"
#include "Progress.h"

#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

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

// One write for the whole result; a short write is a failure.
bool WriteConverted(int fd, const ByteString& converted)
{
    if (converted.empty())
        return true;
    return write(fd, converted.data(), converted.size()) == static_cast<ssize_t>(converted.size());
}

void ReportDecodeError(const ByteString& InFile, const Base64DecodeState& state)
{
    char where[96];
    std::snprintf(where, sizeof where, ": byte %" PRIu64 ": ", state.errorOffset);
    std::string text = InFile + where + DescribeDecodeError(state.error);
    if (state.error == Base64DecodeError::InvalidByte) {
        char byte[8];
        std::snprintf(byte, sizeof byte, " 0x%02X", state.errorByte);
        text += byte;
    }
    ReportProblem(text);
}

} // namespace

void AnnounceConversion(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode)
{
    WriteLine("InFile : ", InFile);
    WriteLine("OutFile: ", OutFile);
    WriteLine(EncodeMode ? "Action :encode" : "Action :decode");
}

void ReportVerdict(bool failed)
{
    WriteLine(failed ? "an error has occured - action aborted" : "everything fine");
}

void ConvertFile(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode)
{
    AnnounceConversion(InFile, OutFile, EncodeMode);
    if (!FileExists(InFile))
        return;
    const int in = open(InFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    // 64-bit size: a 32-bit count would wrap for inputs of 4 GiB and more.
    const off_t size = lseek(in, 0, SEEK_END);
    if (size < 0 || lseek(in, 0, SEEK_SET) < 0) {
        close(in);
        return;
    }
    const int out = FileExists(OutFile)
                        ? open(OutFile.c_str(), O_RDWR | O_CLOEXEC)
                        : open(OutFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        close(in);
        return;
    }
    if (ftruncate(out, 0) != 0) {
        // Not a regular file (a FIFO, a device): nothing to cut.
    }

    ByteString chunk(ChunkSize, '\0');
    ByteString converted;
    Base64DecodeState decodeState{};
    bool failed = false;
    bool rejected = false;
    off_t processed = 0;
    StartProgress(static_cast<std::uint64_t>(size));
    unsigned chunks = 0;
    while (processed < size) {
        if (size - processed < static_cast<off_t>(chunk.size()))
            chunk.resize(static_cast<std::size_t>(size - processed));
        failed = read(in, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size());
        if (!failed) {
            processed += static_cast<off_t>(chunk.size());
            rejected = !ConvertChunk(chunk, converted, EncodeMode, decodeState);
            failed = !WriteConverted(out, converted) || rejected;
        }
        if (failed)
            break;
        // Every 1024 chunks (about 1 MiB) is often enough to look at the clock.
        if (++chunks % 1024 == 0)
            UpdateProgress(static_cast<std::uint64_t>(processed));
    }
    if (!failed) {
        rejected = !FinishConversion(converted, EncodeMode, decodeState);
        failed = !WriteConverted(out, converted) || rejected;
    }
    if (close(out) != 0)
        failed = true;
    close(in);
    EndProgress();
    if (rejected)
        ReportDecodeError(InFile, decodeState);
    ReportVerdict(failed);
}
