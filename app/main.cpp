#include "Interrupt.h"
#include "RunControl.h"

#include <clocale>
#include <csignal>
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
    // Failed writes come back as errors and take the failure path with a
    // verdict and a reason: past the file size limit (EFBIG), and into a
    // pipe whose reader has gone (EPIPE).
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    CatchInterrupts();
    std::setlocale(LC_ALL, "");
    const int status = RunZandrel(argc, argv);
    if (Interrupted() != 0)
        EndByInterrupt();
    return status;
}
