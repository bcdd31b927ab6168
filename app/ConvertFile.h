// The conversion driver: streams one file into another in fixed chunks.
#pragma once

#include "Base64U.h"

#include <cstddef>

// Input bytes per read: a multiple of 3 and of 4, so chunk results join
// into the text of the whole file in both directions.
constexpr std::size_t ChunkSize = 960;

// Prints the three announcement lines of a run.
void AnnounceConversion(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode);

// Prints the verdict line of a run.
void ReportVerdict(bool failed);

// Converts InFile into OutFile (encode when EncodeMode, else decode) and
// reports on standard output. When a file cannot be opened or measured, it
// prints the announcement lines only. Prints "everything fine" only when
// every input byte was converted and written.
void ConvertFile(const ByteString& InFile, const ByteString& OutFile, bool EncodeMode);
