#include "Backup.h"

#include "Characters.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

// How often a taken backup name is retried with a fresh clock reading.
constexpr int BackupAttempts = 10;

// renameat with a folder for both names, failing with EEXIST rather than
// replace an existing file.
int RenameNoReplace(int folder, const ByteString& from, const ByteString& to)
{
    const int result = renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE);
    if (result == 0 || (errno != EINVAL && errno != ENOSYS))
        return result;
    // The file system cannot refuse by itself (FUSE, NFS): the new name is
    // taken first, which only one run can do, and the rename then replaces
    // that alone. A look before the rename leaves a moment in which another
    // run takes the name, and an unlink after a link removes whatever
    // stands at the old name by then, perhaps another run's new output.
    struct stat moved {};
    if (fstatat(folder, from.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    const bool isFolder = S_ISDIR(moved.st_mode);
    if (isFolder) {
        if (mkdirat(folder, to.c_str(), 0700) != 0)
            return -1;
    } else {
        const int taken =
            openat(folder, to.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (taken < 0)
            return -1;
        close(taken);
    }
    if (renameat(folder, from.c_str(), folder, to.c_str()) == 0)
        return 0;
    const int error = errno;
    unlinkat(folder, to.c_str(), isFolder ? AT_REMOVEDIR : 0);
    errno = error;
    return -1;
}

// The first character (whole, even when multibyte) of the numeric locale's
// decimal point; "." when the locale gives none, or one that is a "/" or a
// control character, which have no place in a file name.
ByteString DecimalSeparator()
{
    const char* point = std::localeconv()->decimal_point;
    if (point == nullptr || *point == '\0')
        return ".";
    const std::string_view all(point);
    std::mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t length = FirstCharacter(all, state, wide);
    const bool character = length != 0;
    // Not valid in this locale: one byte of it.
    const std::string_view first(all.data(), character ? length : 1);
    // A backup name stays one name in its folder, on one line.
    const bool unsafe =
        first.find('/') != std::string_view::npos ||
        std::any_of(first.begin(), first.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }) ||
        (character && std::iswcntrl(static_cast<wint_t>(wide)) != 0);
    return unsafe ? "." : ByteString(first);
}

} // namespace

double DateSerial(const std::tm& local, int milliseconds)
{
    const long y = local.tm_year + 1900L - 1;
    const long dayOfYear = local.tm_yday + 1L;
    const long days = 365 * y + y / 4 - y / 100 + y / 400 + dayOfYear - 693594;
    // A leap second counts as the last second of the day, so the serial
    // never reaches the next day's.
    const long second = std::min(local.tm_sec, 59);
    const long elapsed =
        local.tm_hour * 3600000L + local.tm_min * 60000L + second * 1000L + milliseconds;
    return static_cast<double>(days) + static_cast<double>(elapsed) / 86400000.0;
}

ByteString DateSerialText(double serial, std::string_view separator)
{
    // Fixed notation with as many fraction digits as 15 significant digits
    // leave beside the integer part.
    int integerDigits = 1;
    for (double magnitude = serial < 0 ? -serial : serial; magnitude >= 10 && integerDigits < 15;
         magnitude /= 10)
        ++integerDigits;
    // The C library's correctly rounded conversion. Its decimal point is the
    // locale's, of one byte or more: the digits around it are what counts.
    // Room for the 309 digits of the largest double.
    char buffer[320];
    const int length = std::snprintf(buffer, sizeof buffer, "%.*f", 15 - integerDigits, serial);
    const std::string_view text(buffer, static_cast<std::size_t>(std::max(length, 0)));
    const std::size_t integerEnd = text.find_first_not_of("-0123456789");
    if (integerEnd == std::string_view::npos)
        return ByteString(text);
    ByteString integer(text.data(), integerEnd);
    const std::size_t fractionStart = text.find_first_of("0123456789", integerEnd);
    if (fractionStart == std::string_view::npos)
        return integer;
    std::string_view fraction = text;
    fraction.remove_prefix(fractionStart);
    fraction.remove_suffix(fraction.size() - (fraction.find_last_not_of('0') + 1));
    if (fraction.empty())
        return integer;
    return integer + separator + fraction;
}

ByteString DateSerialTextAt(const timeval& moment)
{
    std::tm local{};
    if (localtime_r(&moment.tv_sec, &local) == nullptr)
        return {};
    return DateSerialText(DateSerial(local, static_cast<int>(moment.tv_usec / 1000)),
                          DecimalSeparator());
}

int MoveAside(int folder, const ByteString& entry)
{
    for (int attempt = 0; attempt < BackupAttempts; ++attempt) {
        if (attempt > 0) {
            // Give the clock a chance to move to another millisecond.
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        timeval now{};
        gettimeofday(&now, nullptr);
        const ByteString serial = DateSerialTextAt(now);
        if (serial.empty())
            return EOVERFLOW;
        if (RenameNoReplace(folder, entry, entry + "." + serial) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}
