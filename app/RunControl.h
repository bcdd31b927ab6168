// The run sequence: banner, arguments, backup, conversion.
#pragma once

// Prints the usage text.
void ShowUsage();

// Runs the program once on its argument vector; returns the exit status.
int RunZandrel(int argc, char** argv);
