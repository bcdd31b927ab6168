// Start-up: the time of a whole run of zandrel on an empty input against
// `base64 -w0` of the same file, as many alternating runs of each, started
// with posix_spawn (no shell) and timed from the spawn to the end of the
// wait. Prints the median of each and their ratio.
// Usage: startup RUNS ZANDREL (in a folder of its own: it makes "empty")
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double Seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs argv with standard output into /dev/null; its wall time.
double Timed(std::vector<const char*> argv)
{
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = Seconds();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) !=
        0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = Seconds() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    return took;
}

double Median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const int runs = std::atoi(argv[1]);
    const int empty = open("empty", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (runs <= 0 || empty < 0)
        return 2;
    close(empty);
    std::vector<double> zandrel;
    std::vector<double> base64;
    for (int run = 0; run < runs; ++run) {
        unlink("empty.qx"); // a run that keeps a backup does more
        zandrel.push_back(Timed({argv[2], "empty"}));
        base64.push_back(Timed({"base64", "-w0", "empty"}));
    }
    const double z = Median(zandrel);
    const double b = Median(base64);
    std::printf("empty input, median of %d alternating runs: zandrel %.3f ms, base64 -w0 %.3f ms, "
                "ratio %.2f\n",
                runs, z * 1e3, b * 1e3, z / b);
    return 0;
}
