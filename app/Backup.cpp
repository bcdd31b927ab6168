#include "Backup.h"

#include "FileExists.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

namespace {

// How often a taken backup name is retried with a fresh clock reading.
constexpr int BackupAttempts = 10;

bool CurrentDateSerialText(ByteString& text)
{
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0)
        return false;
    // The nearest millisecond: a clock set to 45.678 s may read 45.677999.
    const long long milliseconds = now.tv_sec * 1000LL + (now.tv_usec + 500) / 1000;
    const time_t seconds = static_cast<time_t>(milliseconds / 1000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return false;
    text = DateSerialText(DateSerial(local, static_cast<int>(milliseconds % 1000)),
                          DecimalSeparator());
    return true;
}

// rename that fails with EEXIST rather than replace an existing file.
int RenameNoReplace(const ByteString& from, const ByteString& to)
{
    const int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result == 0 || (errno != EINVAL && errno != ENOSYS))
        return result;
    // The file system cannot refuse by itself: look first.
    struct stat existing {};
    if (lstat(to.c_str(), &existing) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

} // namespace

double DateSerial(const std::tm& local, int milliseconds)
{
    const long y = local.tm_year + 1900L - 1;
    const long dayOfYear = local.tm_yday + 1L;
    const long days = 365 * y + y / 4 - y / 100 + y / 400 + dayOfYear - 693594;
    // A leap second counts as the last second of the day, so the serial
    // never reaches the next day's.
    const long second = local.tm_sec > 59 ? 59 : local.tm_sec;
    const long elapsed =
        local.tm_hour * 3600000L + local.tm_min * 60000L + second * 1000L + milliseconds;
    return static_cast<double>(days) + static_cast<double>(elapsed) / 86400000.0;
}

ByteString DateSerialText(double serial, std::string_view separator)
{
    // Scientific notation with 14 digits after the point gives exactly the
    // 15 significant digits; the exponent then places the separator.
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, serial, std::chars_format::scientific, 14);
    if (error != std::errc())
        return "0";
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = scientific.find('e');
    int exponent = 0;
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);
    const bool negative = scientific.front() == '-';
    ByteString digits;
    for (const char c : scientific.substr(0, e))
        if (c >= '0' && c <= '9')
            digits.push_back(c);

    ByteString whole;
    ByteString fraction;
    if (exponent < 0) {
        whole = "0";
        fraction = ByteString(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        whole = digits + ByteString(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        whole = digits.substr(0, static_cast<std::size_t>(exponent) + 1);
        fraction = digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();

    ByteString text = negative && (whole != "0" || !fraction.empty()) ? "-" : "";
    text += whole;
    if (!fraction.empty())
        text.append(separator).append(fraction);
    return text;
}

ByteString DecimalSeparator()
{
    const char* point = std::localeconv()->decimal_point;
    if (point == nullptr || *point == '\0')
        return ".";
    const ByteString all(point);
    std::mbstate_t state{};
    const std::size_t length = std::mbrlen(all.data(), all.size(), &state);
    if (length == 0 || length > all.size())
        return all.substr(0, 1); // not valid in this locale: keep one byte
    return all.substr(0, length);
}

bool BackupExistingOutput(const ByteString& OutFileName)
{
    if (!FileExists(OutFileName))
        return true;
    struct stat target {};
    const bool regular = stat(OutFileName.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    ByteString serial;
    for (int attempt = 0; attempt < BackupAttempts; ++attempt) {
        if (attempt > 0) {
            // Give the clock a chance to move to another millisecond.
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        if (!CurrentDateSerialText(serial))
            break;
        if (RenameNoReplace(OutFileName, OutFileName + "." + serial) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    // Other kinds of file (a directory, a device) go on: the driver opens
    // them or reports nothing, and cannot cut them.
    return !regular;
}
