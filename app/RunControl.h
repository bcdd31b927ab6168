// The run sequence: banner, arguments, backup, conversion.
#pragma once

// Runs the program once on its argument vector. Every outcome it reports
// ends with status 0; a console line that cannot be written ends the
// process at once (see WriteLine).
void RunZandrel(int argc, char** argv);
