#include "Interrupt.h"
#include "RunControl.h"

#include <clocale>
#include <csignal>

int main(int argc, char** argv)
{
    // Failed writes come back as errors and take the failure path with a
    // verdict and a reason: past the file size limit (EFBIG), and into a
    // pipe whose reader has gone (EPIPE).
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    CatchInterrupts();
    std::setlocale(LC_ALL, "");
    RunZandrel(argc, argv);
    if (Interrupted() != 0)
        EndByInterrupt();
    return 0;
}
