// What a failed allocation does (ByteString.h): the program's own end for
// it, as gnulib's xalloc_die is a program's.
#include "ByteString.h"
#include "Progress.h"

#include <unistd.h>

// The one end a failed allocation can have: memory is too short for the
// program's few buffers, and nothing else could go on. The line is written
// as it stands, as nothing more can be had to build it.
void OutOfMemory()
{
    EndProgress();
    static constexpr char Reason[] = "zandrel: memory: cannot allocate: Cannot allocate memory\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, Reason, sizeof Reason - 1);
    _exit(1);
}
