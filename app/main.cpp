#include "RunControl.h"

#include <clocale>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

int main(int argc, char** argv)
{
    // With standard input or error closed, a file opened later would take
    // its number, and a message meant for standard error would land in it.
    // Standard output is left alone: a closed one must fail the first line.
    for (const int fd : {STDIN_FILENO, STDERR_FILENO})
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
            return 1;
    std::setlocale(LC_ALL, "");
    return RunZandrel(argc, argv);
}
