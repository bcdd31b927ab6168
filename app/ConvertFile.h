// The conversion driver: streams one file into another in fixed chunks.
#pragma once

#include "ByteString.h"

#include <cstddef>

// Input bytes per read. A multiple of 3, so that encoded chunks join into
// the text of the whole file; the decoder carries open groups across chunks
// and needs nothing of it.
constexpr std::size_t ChunkSize = 960;
static_assert(ChunkSize % 3 == 0, "an encoded chunk must end on a whole group");

// Prints the three announcement lines of a run.
void AnnounceConversion(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode);

// Prints the verdict line of a run.
void ReportVerdict(bool failed);

// Converts InFile into OutFile (encode when EncodeMode, else decode) and
// reports on standard output. The output is created anew, never through a
// file that is already there; with OutputInPlace it is an existing device,
// pipe or socket and is written where it is. When a file cannot be opened
// or has no size, only the announcement lines are printed. Prints
// "everything fine" only when every input byte was converted and written;
// every other end gives one reason on standard error.
void ConvertFile(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode,
                 bool OutputInPlace);
