// The conversion driver: streams one file into another in fixed chunks.
#pragma once

#include "ByteString.h"
#include "OutputPlace.h"

#include <cstddef>

// Input bytes per read. A multiple of 3, so that encoded chunks join into
// the text of the whole file; the decoder carries open groups across chunks
// and needs nothing of it.
constexpr std::size_t ChunkSize = 960;
static_assert(ChunkSize % 3 == 0, "an encoded chunk must end on a whole group");

// Converts InFile into the output OutFile, at the place that LocateOutput
// found and the backup left (encode when EncodeMode, else decode), and
// reports on standard output: the three announcement lines, then the
// verdict. When a file cannot be opened or has no size, or the output's
// place is refused, the announcement lines are all, but for an old output
// that could not be moved aside. "everything fine" means that the input's
// bytes, as many as its size when it was opened, were read, converted and
// written; every other end gives one reason on standard error.
void ConvertFile(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode,
                 OutputPlace& place);
