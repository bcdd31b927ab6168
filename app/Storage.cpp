#include "Storage.h"

#include "Descriptors.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

const char* SystemRoot = "/";

namespace {

// path under the system's root.
ByteString SystemPath(std::string_view path)
{
    ByteString whole = SystemRoot;
    whole.append(path);
    return whole;
}

ByteString Decimal(std::uint64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return ByteString(digits, static_cast<std::size_t>(end - digits));
}

// The number at the start of text, which it leaves; false when there is none.
template <typename Number> bool TakeNumber(std::string_view& text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// "MAJOR:MINOR" as a device number; 0 when text is not one.
dev_t ParseDevice(std::string_view text)
{
    unsigned major = 0;
    unsigned minor = 0;
    if (!TakeNumber(text, major) || !text.starts_with(':'))
        return 0;
    text.remove_prefix(1);
    if (!TakeNumber(text, minor) || !text.empty())
        return 0;
    return makedev(major, minor);
}

// The next word of text up to sep, taken off its front.
std::string_view TakeWord(std::string_view& text, char sep)
{
    const std::size_t end = text.find(sep);
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return word;
}

// text with mountinfo's escapes (a backslash and three octal digits, for
// a space, tab, line end or backslash) undone.
ByteString Unescaped(std::string_view text)
{
    ByteString plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            plain.push_back(static_cast<char>((text[i + 1] - '0') << 6 | (text[i + 2] - '0') << 3 |
                                              (text[i + 3] - '0')));
            i += 3;
        } else {
            plain.push_back(text[i]);
        }
    }
    return plain;
}

// The mount id that /proc gives for the open file fd; 0 when it cannot.
std::uint64_t MountIdOf(int fd)
{
    ByteString info;
    if (fd < 0 ||
        !ReadText(AT_FDCWD,
                  SystemPath("proc/self/fdinfo/" + Decimal(static_cast<unsigned>(fd))).c_str(),
                  info))
        return 0;
    std::string_view text = info;
    while (!text.empty()) {
        std::string_view line = TakeWord(text, '\n');
        if (!line.starts_with("mnt_id:"))
            continue;
        line.remove_prefix(std::strlen("mnt_id:"));
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        std::uint64_t id = 0;
        return TakeNumber(line, id) ? id : 0;
    }
    return 0;
}

} // namespace

int OpenDeviceFolder(dev_t device)
{
    const ByteString path =
        SystemPath("sys/dev/block/" + Decimal(major(device)) + ":" + Decimal(minor(device)));
    return AboveStandardStreams(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool HasEntry(int folder, const char* name)
{
    struct stat status {};
    return fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ReadText(int folder, const char* name, ByteString& text)
{
    const int fd = AboveStandardStreams(openat(folder, name, O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (fd < 0)
        return false;
    text.clear();
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        text.append(buffer, static_cast<std::size_t>(got > 0 ? got : 0));
    const int error = errno;
    close(fd);
    errno = error;
    return got == 0;
}

bool ReadLine(int folder, const char* name, ByteString& line)
{
    if (!ReadText(folder, name, line))
        return false;
    const std::size_t end = line.find('\n');
    if (end == ByteString::npos)
        return false;
    line.resize(end);
    return true;
}

dev_t FolderDevice(int folder)
{
    ByteString text;
    return ReadLine(folder, "dev", text) ? ParseDevice(text) : 0;
}

bool ListFolder(int folder, const char* name, ByteString& names)
{
    const int fd = AboveStandardStreams(openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0)
        return false;
    names.clear();
    alignas(dirent64) char buffer[4096];
    ssize_t got = 0;
    while ((got = getdents64(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            const std::string_view entryName = entry->d_name;
            if (entryName != "." && entryName != "..")
                names.append(entryName).push_back('\0');
            at += entry->d_reclen;
        }
    }
    const int error = errno;
    close(fd);
    errno = error;
    return got == 0;
}

int OpenDeviceNode(dev_t device, int folder, int flags)
{
    ByteString events;
    if (!ReadText(folder, "uevent", events))
        return -1;
    std::string_view text = events;
    while (!text.empty()) {
        std::string_view line = TakeWord(text, '\n');
        if (!line.starts_with("DEVNAME=") || line.find("..") != std::string_view::npos)
            continue;
        line.remove_prefix(std::strlen("DEVNAME="));
        const ByteString node = SystemPath("dev/" + ByteString(line));
        const int fd = AboveStandardStreams(open(node.c_str(), flags | O_NOCTTY | O_CLOEXEC));
        struct stat status {};
        if (fd >= 0 &&
            (fstat(fd, &status) != 0 || !S_ISBLK(status.st_mode) || status.st_rdev != device)) {
            close(fd);
            errno = ENXIO;
            return -1;
        }
        return fd;
    }
    errno = ENOENT;
    return -1;
}

bool ReadMounts(ByteString& text)
{
    return ReadText(AT_FDCWD, SystemPath("proc/self/mountinfo").c_str(), text);
}

bool NextMount(std::string_view& text, Mount& mount)
{
    while (!text.empty()) {
        std::string_view line = TakeWord(text, '\n');
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        TakeWord(line, ' ');
        TakeWord(line, ' ');
        mount.device = ParseDevice(TakeWord(line, ' '));
        const std::size_t separator = line.find(" - ");
        if (separator == std::string_view::npos)
            continue;
        line.remove_prefix(separator + 3);
        mount.type = Unescaped(TakeWord(line, ' '));
        mount.source = Unescaped(TakeWord(line, ' '));
        mount.options = ByteString(TakeWord(line, ' ')); // undone option by option
        return true;
    }
    return false;
}

bool FindMount(int fd, dev_t device, Mount& mount)
{
    ByteString all;
    if (!ReadMounts(all))
        return false;
    const std::uint64_t id = MountIdOf(fd);
    std::string_view text = all;
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        std::uint64_t lineId = 0;
        const bool numbered = TakeNumber(line, lineId);
        if (!NextMount(text, mount))
            return false;
        if (id != 0 ? numbered && lineId == id : mount.device == device)
            return true;
    }
    return false;
}

bool InMemory(std::string_view type)
{
    // Memory, or the kernel's own views: what lies in them lies nowhere a
    // block device or file could be written.
    for (const std::string_view kind :
         {"tmpfs",  "ramfs",    "hugetlbfs",  "devtmpfs",  "proc",        "sysfs",   "devpts",
          "mqueue", "cgroup",   "cgroup2",    "cpuset",    "debugfs",     "tracefs", "securityfs",
          "bpf",    "configfs", "pstore",     "efivarfs",  "binfmt_misc", "fusectl", "nsfs",
          "pipefs", "sockfs",   "rpc_pipefs", "selinuxfs", "autofs"})
        if (type == kind)
            return true;
    return false;
}

bool OverlayLayers(std::string_view options, ByteString& layers)
{
    layers.clear();
    while (!options.empty()) {
        std::string_view option = TakeWord(options, ',');
        const std::size_t equals = option.find('=');
        const std::string_view key = option.substr(0, equals);
        if (equals == std::string_view::npos ||
            (key != "lowerdir" && key != "upperdir" && key != "workdir"))
            continue;
        option.remove_prefix(equals + 1);
        // Lower layers are joined by ":" (data-only ones by "::"); a ":" in
        // a name is escaped.
        while (!option.empty()) {
            const ByteString layer = Unescaped(TakeWord(option, ':'));
            if (layer.empty())
                continue;
            if (!layer.starts_with('/'))
                return false; // relative to a folder the mount was made in
            layers.append(layer).push_back('\0');
        }
    }
    return !layers.empty();
}

bool BtrfsMembers(const ByteString& source, Devices& members)
{
    // Of every btrfs file system, the one among whose devices is the one
    // it was mounted from: by device number, or where its name cannot be
    // looked up here (another mount namespace's), by the kernel's name.
    struct stat named {};
    const dev_t mounted =
        stat(source.c_str(), &named) == 0 && S_ISBLK(named.st_mode) ? named.st_rdev : 0;
    std::string_view base = source;
    base.remove_prefix(base.rfind('/') + 1); // npos + 1: nothing
    int all = AboveStandardStreams(
        open(SystemPath("sys/fs/btrfs").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ByteString systems;
    bool found = all >= 0 && ListFolder(all, ".", systems);
    found = found && [&] {
        for (std::string_view rest = systems; !rest.empty();) {
            const ByteString devices = ByteString(TakeWord(rest, '\0')) + "/devices";
            ByteString names;
            if (!ListFolder(all, devices.c_str(), names))
                continue;
            members.count = 0;
            bool ours = false;
            for (std::string_view name = names; !name.empty();) {
                const ByteString entry = devices + "/" + ByteString(TakeWord(name, '\0'));
                int folder = AboveStandardStreams(
                    openat(all, entry.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                const dev_t device = folder >= 0 ? FolderDevice(folder) : 0;
                CloseIfOpen(folder);
                if (device == 0 || members.count == std::size(members.list))
                    return false; // a member that cannot be told
                members.list[members.count++] = device;
                ours = ours || (mounted != 0 ? device == mounted
                                             : entry.view().ends_with("/" + ByteString(base)));
            }
            if (ours)
                return true;
        }
        return false;
    }();
    CloseIfOpen(all);
    return found;
}
