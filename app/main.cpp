// How a run ends, all of it: main returns 0 for every outcome the run
// reports, failures included. Otherwise only
//  - a console line that standard output does not take: status 1, or by
//    SIGPIPE when its reader has gone, as for any filter (WriteLine);
//  - an interrupt: by the same signal, once its lines are out (main), or
//    at once for a second one (Signals.cpp);
//  - memory that cannot be had for a buffer: status 1 (OutOfMemory).
#include "RunControl.h"
#include "Signals.h"

#include <clocale>
#include <csignal>

int main(int argc, char** argv)
{
    // First: a timer inherited from the parent may tick at any moment.
    CatchSignals();
    // Failed writes come back as errors and take the failure path with a
    // verdict and a reason: past the file size limit (EFBIG), and into a
    // pipe whose reader has gone (EPIPE).
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_ALL, "");
    RunZandrel(argc, argv);
    if (Interrupted() != 0)
        EndByInterrupt();
    return 0;
}
