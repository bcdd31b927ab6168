// The test's clock, preloaded with FaultShim.c: ZANDREL_CLOCK =
// "SECONDS STEP" makes every reading of gettimeofday and clock_gettime (any
// clock) give SECONDS + n * STEP for the nth reading, counted from 0 over
// both; nanosleep moves this clock on by what it was asked to sleep, at
// once. Without it, the real clock.
// The shim defines the calls that fortified headers would wrap inline.
#undef _FORTIFY_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// Seconds and nanoseconds apart: a clock far past 2262 (10^17 s, a moment
// with no local time) has more nanoseconds than 64 bits hold.
struct Moment {
    int64_t seconds;
    int64_t nanoseconds; // 0 to 999999999
};
static struct Moment ClockStart; // since the epoch
static struct Moment ClockStep;
static int64_t ClockReadings = -1; // -1: the real clock

// The next function of this name after the library's own (FaultShim.c).
__attribute__((visibility("hidden"))) void* Real(void* self);

// "SECONDS[.FRACTION]", exactly.
static struct Moment ParseMoment(const char* text)
{
    char* end = NULL;
    struct Moment moment = {strtoll(text, &end, 10), 0};
    if (end == text) {
        fprintf(stderr, "fake clock: ZANDREL_CLOCK is SECONDS STEP: %s\n", text);
        _exit(125);
    }
    if (*end == '.')
        for (int64_t digit = 100000000; *++end >= '0' && *end <= '9'; digit /= 10)
            moment.nanoseconds += (*end - '0') * digit;
    return moment;
}

// a + times * b, carried into whole seconds.
static struct Moment Later(struct Moment a, int64_t times, struct Moment b)
{
    const int64_t nanoseconds = a.nanoseconds + times % 1000000000 * b.nanoseconds;
    const int64_t carried = times / 1000000000 * b.nanoseconds;
    const struct Moment later = {a.seconds + times * b.seconds + carried + nanoseconds / 1000000000,
                                 nanoseconds % 1000000000};
    return later;
}

__attribute__((constructor)) static void ReadClock(void)
{
    const char* clock = getenv("ZANDREL_CLOCK");
    if (clock != NULL) {
        ClockStart = ParseMoment(clock);
        ClockStep = ParseMoment(strchr(clock, ' ') != NULL ? strchr(clock, ' ') + 1 : "0");
        ClockReadings = 0;
    }
}

// The test's clock: its next reading.
static struct Moment NextReading(void)
{
    return Later(ClockStart, ClockReadings++, ClockStep);
}

int gettimeofday(struct timeval* restrict now, void* restrict zone)
{
    static int (*real)(struct timeval*, void*);
    if (real == NULL)
        real = (int (*)(struct timeval*, void*))Real((void*)gettimeofday);
    if (ClockReadings < 0)
        return real(now, zone);
    const struct Moment reading = NextReading();
    now->tv_sec = (time_t)reading.seconds;
    now->tv_usec = (suseconds_t)(reading.nanoseconds / 1000);
    return 0;
}

int clock_gettime(clockid_t clock, struct timespec* now)
{
    static int (*real)(clockid_t, struct timespec*);
    if (real == NULL)
        real = (int (*)(clockid_t, struct timespec*))Real((void*)clock_gettime);
    if (ClockReadings < 0)
        return real(clock, now);
    const struct Moment reading = NextReading();
    now->tv_sec = (time_t)reading.seconds;
    now->tv_nsec = (long)reading.nanoseconds;
    return 0;
}

int nanosleep(const struct timespec* duration, struct timespec* left)
{
    static int (*real)(const struct timespec*, struct timespec*);
    if (real == NULL)
        real = (int (*)(const struct timespec*, struct timespec*))Real((void*)nanosleep);
    if (ClockReadings < 0)
        return real(duration, left);
    const struct Moment slept = {duration->tv_sec, duration->tv_nsec};
    ClockStart = Later(ClockStart, 1, slept);
    return 0;
}
