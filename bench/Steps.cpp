// Counts the instructions a command runs in user space, natively, one at a
// time: it runs under ptrace and is stepped (PTRACE_SINGLESTEP) from its
// first instruction after exec to its end. Exact like callgrind's count,
// but on the processor itself, so that it counts forms that valgrind does
// not run (AVX-512): callgrind's machine has no AVX-512, and the codec then
// chooses AVX2. Slow: some microseconds an instruction.
//   steps COMMAND [ARG...]    prints "N instructions" on standard error
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: steps COMMAND [ARG...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execvp(argv[1], argv + 1); // stops with SIGTRAP once it has run
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0); // at exec
    unsigned long long steps = 0;
    int signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SINGLESTEP, child, nullptr, signal) != 0)
            break;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        ++steps;
        // A signal of the command's own is passed on; a step's trap is not.
        signal = WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
    }
    std::fprintf(stderr, "%llu instructions\n", steps);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
