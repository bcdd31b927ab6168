// The counted byte buffer that names, chunks and text are held in.
#pragma once

#include <string>

// May hold any byte values, zero included; knows its own length.
using ByteString = std::string;
