// A library that the program tests preload into zandrel to make its system
// calls fail, come back short or be interrupted (and, with FakeClock.c, to
// give it a clock of the test's choosing). Never part of the shipped
// program.
//
// ZANDREL_FAULTS holds rules separated by ";":  CALL[@FILE]:WHEN:ACTIONS
//   CALL     open look read write close access stat fstat fstatat fstatfs fcntl
//            lseek ioctl readlinkat renameat renameat2 mkdirat unlinkat
//            fchmod fchown fgetxattr fsetxattr fremovexattr fallocate
//            ftruncate timer_create (open stands
//            for openat too; look is an open with O_PATH, which only looks
//            at a file; fcntl rules leave F_DUPFD alone)
//   @FILE    only calls on this name: the path given to the call (a
//            rename's source), or else the path its descriptor was opened
//            from; a number names a descriptor (@1 is standard output), and
//            @=NAME the path NAME, a number too (@=1, as in /proc/self/fd/1);
//            a NAME that ends in "*" takes every path that begins with the
//            rest.
//            A descriptor reopened through /proc/self/fd/N takes N's path.
//   WHEN     N for the Nth matching call only, N+ for it and every later one;
//            a call that a rule before takes is not counted by those after
//   ACTIONS  done in order, joined by "+":
//            EIO, ENOSPC, EINTR, ... fail with that error instead of the call
//            zero      return 0 instead of the call
//            short=K   make the call here, for at most K bytes
//            SIGINT, SIGTERM, SIGQUIT, SIGRTMIN...   raise the signal
//            grow      (fallocate) make the call without FALLOC_FL_KEEP_SIZE,
//                      as a file system that grows the file would
//            pause=MS  wait so many milliseconds, as a network would
//            spin=MS   use the processor until the process has used so many
//                      milliseconds of it (a processor time limit ends it)
//            run=CMD   run a shell command (no ";" in it)
//            Without one of the first three, the call is made after the
//            rest; a close is always made, and may then report an error.
// A descriptor moved with fcntl F_DUPFD keeps its name.
// At its end, the program is told on standard error of a controlling
// terminal it took (opening one without O_NOCTTY, alone in its session),
// of every file it opened and left open, and of every interval timer left
// running: whatever it opens it closes on every path out, it disarms the
// timers it inherits, and it takes no terminal. A pipe it opens for reading is told of at once: it
// never opens one, as that would let a writer waiting on the pipe go. So is a terminal opened
// without O_NOCTTY: a kernel that makes no write-only open a controlling terminal hides the fault.
// So is a change of the status flags of standard input, output or error, whose descriptions it
// shares with its parent: the parent would see them change. The shim defines the calls that
// fortified headers would wrap inline.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

enum { MaxRules = 16, MaxActions = 4, MaxDescriptors = 1024 };

enum ActionKind { Fail, Zero, Short, Raise, Pause, Spin, Run, Grow };

struct Action {
    enum ActionKind kind;
    long value; // the errno, the byte count, the signal or the milliseconds
    const char* command;
};

struct Rule {
    char call[16];
    const char* file; // NULL: any
    long first;       // the first call it applies to, counted from 1
    int onward;       // and every later one
    long seen;        // matching calls so far
    struct Action actions[MaxActions];
    int actionCount;
};

static struct Rule Rules[MaxRules];
static int RuleCount;
static char* Opened[MaxDescriptors]; // the path each descriptor was opened from
__attribute__((noreturn)) static void Broken(const char* what, const char* text)
{
    fprintf(stderr, "fault shim: %s: %s\n", what, text);
    _exit(125);
}

static long Number(const char* text, const char* what)
{
    char* end = NULL;
    const long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0)
        Broken(what, text);
    return value;
}

static long ErrorNumber(const char* name)
{
    static const struct {
        const char* name;
        int value;
    } errors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EINTR", EINTR},
                  {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"ENOENT", ENOENT},
                  {"EDQUOT", EDQUOT}, {"EPERM", EPERM},   {"EAGAIN", EAGAIN}};
    for (size_t i = 0; i < sizeof errors / sizeof errors[0]; ++i)
        if (strcmp(errors[i].name, name) == 0)
            return errors[i].value;
    return -1;
}

static long SignalNumber(const char* name)
{
    static const struct {
        const char* name;
        int value;
    } signals[] = {
        {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT}, {"SIGTERM", SIGTERM},
        {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2}, {"SIGXCPU", SIGXCPU}, {"SIGPROF", SIGPROF},
        {"SIGVTALRM", SIGVTALRM}, {"SIGIO", SIGIO},     {"SIGPWR", SIGPWR},   {"SIGTRAP", SIGTRAP},
        {"SIGALRM", SIGALRM},     {"SIGKILL", SIGKILL}, {"SIGSEGV", SIGSEGV}, {"SIGABRT", SIGABRT}};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        if (strcmp(signals[i].name, name) == 0)
            return signals[i].value;
    return strcmp(name, "SIGRTMIN") == 0 ? SIGRTMIN : -1;
}

static void ParseAction(struct Rule* rule, char* text)
{
    if (rule->actionCount == MaxActions)
        Broken("too many actions", text);
    struct Action* action = &rule->actions[rule->actionCount++];
    if (strcmp(text, "zero") == 0) {
        action->kind = Zero;
    } else if (strncmp(text, "short=", 6) == 0) {
        action->kind = Short;
        action->value = Number(text + 6, "short=");
    } else if (strncmp(text, "pause=", 6) == 0) {
        action->kind = Pause;
        action->value = Number(text + 6, "pause=");
    } else if (strncmp(text, "spin=", 5) == 0) {
        action->kind = Spin;
        action->value = Number(text + 5, "spin=");
    } else if (strncmp(text, "run=", 4) == 0) {
        action->kind = Run;
        action->command = text + 4;
    } else if (strcmp(text, "grow") == 0) {
        action->kind = Grow;
    } else if ((action->value = SignalNumber(text)) > 0) {
        action->kind = Raise;
    } else if ((action->value = ErrorNumber(text)) > 0) {
        action->kind = Fail;
    } else {
        Broken("unknown action", text);
    }
}

static void ParseRule(char* text)
{
    if (RuleCount == MaxRules)
        Broken("too many rules", text);
    struct Rule* rule = &Rules[RuleCount++];
    char* when = strchr(text, ':');
    char* actions = when != NULL ? strchr(when + 1, ':') : NULL;
    if (actions == NULL)
        Broken("a rule is CALL[@FILE]:WHEN:ACTIONS", text);
    *when++ = '\0';
    *actions++ = '\0';
    char* file = strchr(text, '@');
    if (file != NULL) {
        *file++ = '\0';
        rule->file = file;
    }
    if (strlen(text) >= sizeof rule->call)
        Broken("unknown call", text);
    strcpy(rule->call, text);
    const size_t length = strlen(when);
    if (length > 0 && when[length - 1] == '+') {
        rule->onward = 1;
        when[length - 1] = '\0';
    }
    rule->first = Number(when, "WHEN");
    // Commands may hold "+": "run=" takes the rest.
    for (char* action = actions; action != NULL;) {
        char* next = strncmp(action, "run=", 4) == 0 ? NULL : strchr(action, '+');
        if (next != NULL)
            *next++ = '\0';
        ParseAction(rule, action);
        action = next;
    }
}

// The controlling terminal of the process, as /proc tells (its tty_nr, 0
// for none); -1 when it cannot be read.
static long ControllingTerminal(void)
{
    FILE* stat = fopen("/proc/self/stat", "re");
    if (stat == NULL)
        return -1;
    char line[1024];
    const char* fields = fgets(line, sizeof line, stat) != NULL ? strrchr(line, ')') : NULL;
    fclose(stat);
    long terminal = -1;
    // State, parent, group, session, then the terminal.
    if (fields == NULL || sscanf(fields, ") %*c %*d %*d %*d %ld", &terminal) != 1)
        return -1;
    return terminal;
}

static long TerminalAtStart;

__attribute__((constructor)) static void ReadRules(void)
{
    TerminalAtStart = ControllingTerminal();
    const char* faults = getenv("ZANDREL_FAULTS");
    if (faults != NULL) {
        char* copy = strdup(faults); // kept: rules point into it
        for (char* rule = strtok(copy, ";"); rule != NULL; rule = strtok(NULL, ";"))
            ParseRule(rule);
    }
    // Commands the rules run must not inherit the shim.
    unsetenv("LD_PRELOAD");
}

// Runs when the program returns from main or calls exit, not when a
// signal ends it.
__attribute__((destructor)) static void ReportLeftOver(void)
{
    if (TerminalAtStart == 0 && ControllingTerminal() > 0)
        fprintf(stderr, "fault shim: took a controlling terminal\n");
    for (int fd = 0; fd < MaxDescriptors; ++fd)
        if (Opened[fd] != NULL)
            fprintf(stderr, "fault shim: %s left open\n", Opened[fd]);
    static const struct {
        int timer;
        const char* name;
    } timers[] = {{ITIMER_REAL, "real"}, {ITIMER_VIRTUAL, "virtual"}, {ITIMER_PROF, "profiling"}};
    for (size_t i = 0; i < sizeof timers / sizeof timers[0]; ++i) {
        struct itimerval left;
        if (getitimer(timers[i].timer, &left) == 0 &&
            (left.it_value.tv_sec != 0 || left.it_value.tv_usec != 0))
            fprintf(stderr, "fault shim: the %s interval timer left running\n", timers[i].name);
    }
}

// The next function of this name after the shim's own, found by the
// shim's own symbol for it (open is open64 where offsets are 64-bit).
__attribute__((visibility("hidden"))) void* Real(void* self)
{
    Dl_info info;
    void* real = NULL;
    if (dladdr(self, &info) != 0 && info.dli_sname != NULL)
        real = dlsym(RTLD_NEXT, info.dli_sname);
    if (real == NULL)
        Broken("no next function", info.dli_sname != NULL ? info.dli_sname : "?");
    return real;
}

static int Matches(const struct Rule* rule, const char* call, const char* path, int fd)
{
    if (strcmp(rule->call, call) != 0)
        return 0;
    if (rule->file == NULL)
        return 1;
    if (rule->file[0] >= '0' && rule->file[0] <= '9')
        return fd >= 0 && Number(rule->file, "@FILE") == fd;
    if (path == NULL && fd >= 0 && fd < MaxDescriptors)
        path = Opened[fd];
    const char* file = rule->file[0] == '=' ? rule->file + 1 : rule->file;
    const size_t length = strlen(file);
    if (length > 0 && file[length - 1] == '*')
        return path != NULL && strncmp(file, path, length - 1) == 0;
    return path != NULL && strcmp(file, path) == 0;
}

// What to do with a call: the rule that applies to it now, if any.
static const struct Rule* RuleFor(const char* call, const char* path, int fd)
{
    for (int i = 0; i < RuleCount; ++i) {
        struct Rule* rule = &Rules[i];
        if (!Matches(rule, call, path, fd))
            continue;
        ++rule->seen;
        if (rule->seen == rule->first || (rule->onward && rule->seen > rule->first))
            return rule;
    }
    return NULL;
}

// Set by a grow action, for the fallocate call it comes before.
static int Growing;

static void Act(const struct Action* action)
{
    if (action->kind == Grow) {
        Growing = 1;
    } else if (action->kind == Raise) {
        raise((int)action->value);
    } else if (action->kind == Spin) {
        struct timespec used = {0, 0};
        while (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) == 0 &&
               used.tv_sec * 1000 + used.tv_nsec / 1000000 < action->value) {
        }
    } else if (action->kind == Pause) {
        const struct timespec pause = {action->value / 1000, action->value % 1000 * 1000000};
        nanosleep(&pause, NULL);
    } else if (action->kind == Run) {
        if (system(action->command) != 0)
            Broken("command failed", action->command);
    }
}

// A call in the making: the rule that applies to it and the actions of it
// still to do once the call is made.
struct Pending {
    const struct Rule* rule;
    int next;
};

// Starts a call named call, on path or fd, through the rules: does the
// actions that come before it. 1 when the call is then to be made, for at
// most *limit bytes (limit may be NULL); 0 when *result stands in for it.
static int Begin(struct Pending* pending, const char* call, const char* path, int fd, size_t* limit,
                 long* result)
{
    pending->rule = RuleFor(call, path, fd);
    pending->next = 0;
    *result = 0;
    for (const struct Rule* rule = pending->rule;
         rule != NULL && pending->next < rule->actionCount;) {
        const struct Action* action = &rule->actions[pending->next++];
        if (action->kind == Fail) {
            errno = (int)action->value;
            *result = -1;
            return 0;
        }
        if (action->kind == Zero)
            return 0;
        if (action->kind == Short) {
            if (limit != NULL && *limit > (size_t)action->value)
                *limit = (size_t)action->value;
            return 1;
        }
        Act(action);
    }
    return 1;
}

// Ends a call: does the actions that come after it, keeping errno.
static void End(const struct Pending* pending)
{
    const int error = errno;
    for (int next = pending->next; pending->rule != NULL && next < pending->rule->actionCount;
         ++next)
        Act(&pending->rule->actions[next]);
    errno = error;
}

static void Remember(int fd, const char* path)
{
    if (fd >= 0 && fd < MaxDescriptors) {
        free(Opened[fd]);
        Opened[fd] = path != NULL ? strdup(path) : NULL;
    }
}

// The name a descriptor reopened through /proc/self/fd/N keeps: N's.
static const char* Reopened(const char* path)
{
    static const char prefix[] = "/proc/self/fd/";
    if (strncmp(path, prefix, sizeof prefix - 1) != 0)
        return path;
    char* end = NULL;
    const long fd = strtol(path + sizeof prefix - 1, &end, 10);
    return *end == '\0' && fd >= 0 && fd < MaxDescriptors && Opened[fd] != NULL ? Opened[fd] : path;
}

static void TellOfReadPipe(int fd, int flags, const char* name)
{
    struct statx status;
    // statx, which no rule counts: the program never calls it.
    if (fd >= 0 && (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_WRONLY &&
        statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &status) == 0 && S_ISFIFO(status.stx_mode))
        fprintf(stderr, "fault shim: %s: a pipe opened for reading\n", name);
}

// A terminal opened without O_NOCTTY could become the controlling terminal
// of a program alone in its session; newer kernels refuse that to a
// write-only open, so the flag itself is what is checked.
static void TellOfTerminal(int fd, int flags, const char* name)
{
    const int error = errno; // isatty sets it for anything else
    if (fd >= 0 && (flags & (O_PATH | O_NOCTTY)) == 0 && isatty(fd))
        fprintf(stderr, "fault shim: %s: a terminal opened without O_NOCTTY\n", name);
    errno = error;
}

static mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t)
                                                                      : 0;
}

// open and openat are both "open", with the path as given, or "look" with
// O_PATH.
int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    static int (*real)(int, const char*, int, ...);
    if (real == NULL)
        real = (int (*)(int, const char*, int, ...))Real((void*)openat);
    const char* name = Reopened(path);
    struct Pending pending;
    long result = 0;
    if (Begin(&pending, (flags & O_PATH) != 0 ? "look" : "open", name, -1, NULL, &result)) {
        result = real(folder, path, flags, mode);
        Remember((int)result, name);
        TellOfReadPipe((int)result, flags, name);
        TellOfTerminal((int)result, flags, name);
    }
    End(&pending);
    return (int)result;
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return openat(AT_FDCWD, path, flags, mode);
}

// What fortified programs call when the flags are not known at compile time.
int __open_2(const char* path, int flags)
{
    return open(path, flags);
}

int __open64_2(const char* path, int flags)
{
    return open(path, flags);
}

int __openat_2(int folder, const char* path, int flags)
{
    return openat(folder, path, flags);
}

int __openat64_2(int folder, const char* path, int flags)
{
    return openat(folder, path, flags);
}

int close(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))Real((void*)close);
    struct Pending pending;
    long result = 0;
    const int made = Begin(&pending, "close", NULL, fd, NULL, &result);
    // Made all the same: a close that reports an error has still closed
    // the descriptor.
    Remember(fd, NULL);
    const int closed = real(fd);
    if (made)
        result = closed;
    End(&pending);
    return (int)result;
}

// A descriptor moved by F_DUPFD keeps the name it was opened from; such a
// move is never failed.
int fcntl(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*); // what the C library passes on, too
    va_end(arguments);
    static int (*real)(int, int, ...);
    if (real == NULL)
        real = (int (*)(int, int, ...))Real((void*)fcntl);
    const int moving = command == F_DUPFD || command == F_DUPFD_CLOEXEC;
    if (command == F_SETFL && fd >= 0 && fd <= STDERR_FILENO)
        fprintf(stderr, "fault shim: the status flags of descriptor %d changed\n", fd);
    struct Pending pending = {NULL, 0};
    long result = 0;
    if (moving || Begin(&pending, "fcntl", NULL, fd, NULL, &result))
        result = real(fd, command, argument);
    End(&pending);
    if (moving && fd >= 0 && fd < MaxDescriptors)
        Remember((int)result, Opened[fd]);
    return (int)result;
}

ssize_t read(int fd, void* buffer, size_t count)
{
    static ssize_t (*real)(int, void*, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, void*, size_t))Real((void*)read);
    struct Pending pending;
    long result = 0;
    if (Begin(&pending, "read", NULL, fd, &count, &result))
        result = real(fd, buffer, count);
    End(&pending);
    return result;
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size)
{
    (void)size;
    return read(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const void*, size_t))Real((void*)write);
    struct Pending pending;
    long result = 0;
    if (Begin(&pending, "write", NULL, fd, &count, &result))
        result = real(fd, buffer, count);
    End(&pending);
    return result;
}

int stat(const char* restrict path, struct stat* restrict status)
{
    static int (*real)(const char*, struct stat*);
    if (real == NULL)
        real = (int (*)(const char*, struct stat*))Real((void*)stat);
    struct Pending pending;
    long result = 0;
    if (Begin(&pending, "stat", path, -1, NULL, &result))
        result = real(path, status);
    End(&pending);
    return (int)result;
}

int fstat(int fd, struct stat* status)
{
    static int (*real)(int, struct stat*);
    if (real == NULL)
        real = (int (*)(int, struct stat*))Real((void*)fstat);
    struct Pending pending;
    long result = 0;
    if (Begin(&pending, "fstat", NULL, fd, NULL, &result))
        result = real(fd, status);
    End(&pending);
    return (int)result;
}

off_t lseek(int fd, off_t offset, int whence)
{
    static off_t (*real)(int, off_t, int);
    if (real == NULL)
        real = (off_t(*)(int, off_t, int))Real((void*)lseek);
    struct Pending pending;
    long failed = 0;
    // Apart from the long: a long may be narrower than an offset.
    off_t position = -1;
    if (Begin(&pending, "lseek", NULL, fd, NULL, &failed))
        position = real(fd, offset, whence);
    else
        position = (off_t)failed;
    End(&pending);
    return position;
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size)
{
    static ssize_t (*real)(int, const char*, void*, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const char*, void*, size_t))Real((void*)fgetxattr);
    struct Pending pending;
    long result = 0;
    if (Begin(&pending, "fgetxattr", NULL, fd, NULL, &result))
        result = real(fd, name, value, size);
    End(&pending);
    return result;
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
              unsigned int flags)
{
    static int (*real)(int, const char*, int, const char*, unsigned int);
    if (real == NULL)
        real = (int (*)(int, const char*, int, const char*, unsigned int))Real((void*)renameat2);
    struct Pending pending;
    long result = 0;
    if (Begin(&pending, "renameat2", from, -1, NULL, &result))
        result = real(fromDirectory, from, toDirectory, to, flags);
    End(&pending);
    return (int)result;
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to)
{
    static int (*real)(int, const char*, int, const char*);
    if (real == NULL)
        real = (int (*)(int, const char*, int, const char*))Real((void*)renameat);
    struct Pending pending;
    long result = 0;
    if (Begin(&pending, "renameat", from, -1, NULL, &result))
        result = real(fromDirectory, from, toDirectory, to);
    End(&pending);
    return (int)result;
}

// The calls below fail or go on as the rules say, and do nothing else.
#define PASS_THROUGH(call, path, fd, type, arguments, ...)                                         \
    static type(*real) __VA_ARGS__;                                                                \
    if (real == NULL)                                                                              \
        real = (type(*) __VA_ARGS__)Real((void*)call);                                             \
    struct Pending pending;                                                                        \
    long result = 0;                                                                               \
    if (Begin(&pending, #call, path, fd, NULL, &result))                                           \
        result = real arguments;                                                                   \
    End(&pending);                                                                                 \
    return (type)result

// A path that is empty stands for the descriptor it is taken in.
static const char* Named(const char* path)
{
    return path != NULL && path[0] != '\0' ? path : NULL;
}

int fstatat(int folder, const char* restrict path, struct stat* restrict status, int flags)
{
    PASS_THROUGH(fstatat, Named(path), folder, int, (folder, path, status, flags),
                 (int, const char*, struct stat*, int));
}

int fstatfs(int fd, struct statfs* status)
{
    PASS_THROUGH(fstatfs, NULL, fd, int, (fd, status), (int, struct statfs*));
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    PASS_THROUGH(ioctl, NULL, fd, int, (fd, request, argument), (int, unsigned long, ...));
}

ssize_t readlinkat(int folder, const char* restrict path, char* restrict text, size_t size)
{
    PASS_THROUGH(readlinkat, Named(path), folder, ssize_t, (folder, path, text, size),
                 (int, const char*, char*, size_t));
}

int access(const char* path, int mode)
{
    PASS_THROUGH(access, path, -1, int, (path, mode), (const char*, int));
}

int mkdirat(int folder, const char* path, mode_t mode)
{
    PASS_THROUGH(mkdirat, path, -1, int, (folder, path, mode), (int, const char*, mode_t));
}

int unlinkat(int folder, const char* path, int flags)
{
    PASS_THROUGH(unlinkat, path, -1, int, (folder, path, flags), (int, const char*, int));
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static int (*real)(int, int, off_t, off_t);
    if (real == NULL)
        real = (int (*)(int, int, off_t, off_t))Real((void*)fallocate);
    struct Pending pending;
    long result = 0;
    Growing = 0;
    if (Begin(&pending, "fallocate", NULL, fd, NULL, &result))
        result = real(fd, Growing ? mode & ~FALLOC_FL_KEEP_SIZE : mode, offset, length);
    End(&pending);
    return (int)result;
}

int ftruncate(int fd, off_t length)
{
    PASS_THROUGH(ftruncate, NULL, fd, int, (fd, length), (int, off_t));
}

int fchmod(int fd, mode_t mode)
{
    PASS_THROUGH(fchmod, NULL, fd, int, (fd, mode), (int, mode_t));
}

int timer_create(clockid_t clock, struct sigevent* event, timer_t* timer)
{
    PASS_THROUGH(timer_create, NULL, -1, int, (clock, event, timer),
                 (clockid_t, struct sigevent*, timer_t*));
}

int fchown(int fd, uid_t owner, gid_t group)
{
    PASS_THROUGH(fchown, NULL, fd, int, (fd, owner, group), (int, uid_t, gid_t));
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    PASS_THROUGH(fsetxattr, NULL, fd, int, (fd, name, value, size, flags),
                 (int, const char*, const void*, size_t, int));
}

int fremovexattr(int fd, const char* name)
{
    PASS_THROUGH(fremovexattr, NULL, fd, int, (fd, name), (int, const char*));
}
