// The run sequence: banner, arguments, backup, conversion.
#pragma once

#include "ByteString.h"

// The run's input and output names, set once from the arguments; the
// reasons told of either name them.
// (Declared here, defined once in RunControl.cpp: clang-tidy takes the
// declarations for definitions.)
extern ByteString InFileName;  // NOLINT(bugprone-dynamic-static-initializers)
extern ByteString OutFileName; // NOLINT(bugprone-dynamic-static-initializers)

// Runs the program once on its argument vector. Every outcome it reports
// ends with status 0; a console line that cannot be written ends the
// process at once (see WriteLine).
void RunZandrel(int argc, char** argv);
