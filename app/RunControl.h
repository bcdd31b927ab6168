// The run sequence: banner, arguments, backup, conversion.
#pragma once

// Runs the program once on its argument vector; returns the exit status.
int RunZandrel(int argc, char** argv);
