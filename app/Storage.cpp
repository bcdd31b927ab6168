#include "Storage.h"

#include "Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <linux/btrfs.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// path under the picture's root.
ByteString SystemPath(const StorageView& view, std::string_view path)
{
    return view.root + path;
}

ByteString Decimal(std::uint64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return ByteString(digits, static_cast<std::size_t>(end - digits));
}

template <typename Record> void Append(ByteString& table, const Record& record)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    table.append(reinterpret_cast<const char*>(&record), sizeof record);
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

} // namespace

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

namespace {

// Calls each with every name of names (each ended by a NUL, as ListFolder
// gives them, so that a name's data is a C string) while it returns true;
// false when one returned false.
template <typename Each> bool EachName(std::string_view names, Each each)
{
    while (!names.empty()) {
        const std::string_view name = TakeWord(names, '\0');
        if (!each(name))
            return false;
    }
    return true;
}

int OpenFolder(int folder, const char* name)
{
    return AboveStandardStreams(openat(folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool HasEntry(int folder, const char* name)
{
    struct stat status {};
    return fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// The whole text of file name in folder, read to its end; false, with
// errno, when it cannot be read.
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

// The first line of file name in folder, without its line end; false
// unless it was read whole, line end and all (sysfs ends each with one).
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

// The block device whose sysfs folder is name in folder, by its attribute
// dev ("8:16"); 0 when it cannot be read.
dev_t DeviceOf(int folder, const char* name)
{
    int device = OpenFolder(folder, name);
    ByteString text;
    const dev_t number = device >= 0 && ReadLine(device, "dev", text) ? ParseDevice(text) : 0;
    CloseIfOpen(device);
    return number;
}

// The names in folder name of folder, each ended by a NUL, "." and ".."
// left out; false, with errno, when it cannot be read.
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

// The /sys folder of block device device (sys/dev/block/MAJOR:MINOR),
// opened O_PATH; -1, with errno, when /sys does not show it.
int OpenDeviceFolder(const StorageView& view, dev_t device)
{
    const ByteString path =
        SystemPath(view, "sys/dev/block/" + Decimal(major(device)) + ":" + Decimal(minor(device)));
    return OpenFolder(AT_FDCWD, path.c_str());
}

// The node in /dev of block device device, whose /sys folder is folder (by
// the name its uevent gives), opened with flags and checked to be that
// device; -1, with errno, when none can be had.
int OpenDeviceNode(const StorageView& view, dev_t device, int folder, int flags)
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
        const ByteString node = SystemPath(view, "dev/" + ByteString(line));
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

// What a loop device says of itself.
enum class LoopAnswer { Told, Unbound, Silent };

// What the loop device open at fd is over, as it tells (by device and
// inode, whatever has become of the name it was set up with): Unbound for
// one over nothing (being set up, or let go), Silent where it cannot be
// asked.
LoopAnswer AskLoop(int fd, Identity& backing)
{
    loop_info64 info{};
    if (fd < 0 || ioctl(fd, LOOP_GET_STATUS64, &info) != 0)
        return fd >= 0 && errno == ENXIO ? LoopAnswer::Unbound : LoopAnswer::Silent;
    backing = info.lo_rdevice != 0
                  ? DeviceIdentity(static_cast<dev_t>(info.lo_rdevice))
                  : Identity{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode)};
    return LoopAnswer::Told;
}

// The loop device open at fd (or -1), whose sysfs folder is folder, into
// record: what it is over, and the name /sys gives its backing file. One
// over nothing is no loop device in use.
void LookAtLoop(StorageView& view, int fd, int folder, BlockDevice& record)
{
    LoopAnswer answer = AskLoop(fd, record.backing);
    if (answer == LoopAnswer::Silent) {
        int node = OpenDeviceNode(view, record.device, folder, O_RDONLY | O_NONBLOCK);
        answer = AskLoop(node, record.backing);
        CloseIfOpen(node);
    }
    record.loop = answer != LoopAnswer::Unbound;
    record.asked = answer == LoopAnswer::Told;
    ByteString name;
    if (record.loop && ReadLine(folder, "loop/backing_file", name)) {
        record.nameAt = static_cast<std::uint32_t>(view.names.size());
        record.nameSize = static_cast<std::uint32_t>(name.size());
        view.names.append(name);
    }
}

// Each device named in folder name of folder, appended to table as dev_t
// values; false when one cannot be told or the folder cannot be listed
// (not when it is missing).
bool ListDevices(int folder, const char* name, ByteString& table)
{
    ByteString names;
    if (!ListFolder(folder, name, names))
        return errno == ENOENT;
    return EachName(names, [&](std::string_view entry) {
        const dev_t device = DeviceOf(folder, (ByteString(name) + "/" + entry).c_str());
        Append(table, device);
        return device != 0;
    });
}

BlockDevice* KnownDevice(StorageView& view, dev_t device)
{
    auto* records = reinterpret_cast<BlockDevice*>(view.devices.data());
    for (std::size_t i = 0; i < view.devices.size() / sizeof(BlockDevice); ++i)
        if (records[i].device == device)
            return &records[i];
    return nullptr;
}

} // namespace

const ByteString* MountTable(StorageView& view)
{
    if (view.mountsRead == Reading::Not)
        view.mountsRead =
            ReadText(AT_FDCWD, SystemPath(view, "proc/self/mountinfo").c_str(), view.mounts)
                ? Reading::Done
                : Reading::Failed;
    return view.mountsRead == Reading::Done ? &view.mounts : nullptr;
}

bool NextMount(std::string_view& text, Mount& mount)
{
    while (!text.empty()) {
        std::string_view line = TakeWord(text, '\n');
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        std::string_view id = TakeWord(line, ' ');
        if (!TakeNumber(id, mount.id) || !id.empty())
            continue;
        TakeWord(line, ' ');
        mount.device = ParseDevice(TakeWord(line, ' '));
        TakeWord(line, ' ');
        mount.point = Unescaped(TakeWord(line, ' '));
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

bool FindMount(StorageView& view, int fd, dev_t device, Mount& mount)
{
    const ByteString* table = MountTable(view);
    if (table == nullptr)
        return false;
    struct statx status {};
    const bool byId = fd >= 0 && statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 &&
                      (status.stx_mask & STATX_MNT_ID) != 0;
    std::string_view text = *table;
    while (NextMount(text, mount))
        if (byId ? mount.id == status.stx_mnt_id : mount.device == device)
            return true;
    return false;
}

bool NextOption(std::string_view& options, std::string_view& key, std::string_view& value)
{
    if (options.empty())
        return false;
    value = TakeWord(options, ',');
    key = TakeWord(value, '=');
    return true;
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

int OpenMountRoot(const Mount& mount)
{
    // The mount point is the kernel's, as it stands when mountinfo is read.
    int root = OpenNamed(mount.point, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    struct statx status {};
    if (root >= 0 && (statx(root, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 ||
                      (status.stx_mask & STATX_MNT_ID) == 0 || status.stx_mnt_id != mount.id ||
                      (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
                      (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0))
        CloseIfOpen(root);
    return root;
}

int OpenNamed(std::string_view name, int flags)
{
    // /proc/self/fd/N in a table is another process's descriptor N.
    for (const std::string_view elsewhere : {"/proc/", "/dev/fd/", "/dev/std"})
        if (name.starts_with(elsewhere))
            return -1;
    if (!name.starts_with('/'))
        return -1;
    return AboveStandardStreams(open(ByteString(name).c_str(), flags | O_NOCTTY | O_CLOEXEC));
}

BlockDevice LookAtDevice(StorageView& view, dev_t device, int fd)
{
    if (const BlockDevice* known = KnownDevice(view, device))
        return *known;
    BlockDevice record;
    record.device = device;
    const int folder = OpenDeviceFolder(view, device);
    if (folder >= 0) {
        record.shown = true;
        if (HasEntry(folder, "partition")) {
            record.disk = DeviceOf(folder, "..");
            record.listed = record.disk != 0; // a partition has no slaves
        } else {
            record.loop = HasEntry(folder, "loop");
            if (record.loop)
                LookAtLoop(view, fd, folder, record);
            const std::size_t before = view.numbers.size();
            record.listed = ListDevices(folder, "slaves", view.numbers);
            record.lowers = {
                static_cast<std::uint32_t>(before / sizeof(dev_t)),
                static_cast<std::uint32_t>((view.numbers.size() - before) / sizeof(dev_t))};
        }
        close(folder);
    }
    Append(view.devices, record);
    return record;
}

std::span<const dev_t> Devices(const StorageView& view, Span span)
{
    return Records<dev_t>(view.numbers).subspan(span.at, span.count);
}

std::string_view BackingName(const StorageView& view, const BlockDevice& device)
{
    return {view.names.data() + device.nameAt, device.nameSize};
}

bool Held(StorageView& view, dev_t device, int fd)
{
    LookAtDevice(view, device, fd);
    BlockDevice* record = KnownDevice(view, device);
    if (record->held >= 0)
        return record->held != 0;
    int probe = -1;
    if (fd >= 0) {
        Failure why;
        struct stat status {};
        if (fstat(fd, &status) == 0)
            probe = Reopen(fd, status, -1, {}, O_RDONLY | O_EXCL | O_NONBLOCK, why);
    } else if (int folder = OpenDeviceFolder(view, device); folder >= 0) {
        probe = OpenDeviceNode(view, device, folder, O_RDONLY | O_EXCL | O_NONBLOCK);
        close(folder);
    }
    record->held = probe < 0 ? 1 : 0;
    CloseIfOpen(probe);
    return record->held != 0;
}

const ByteString* LoopsInUse(StorageView& view)
{
    if (view.loopsRead != Reading::Not)
        return view.loopsRead == Reading::Done ? &view.loops : nullptr;
    // /proc/partitions lists the block devices that hold bytes, by number:
    // a loop device once it is over something (with its partitions, where
    // the loop driver numbers them, which lie within it).
    ByteString partitions;
    bool listed = ReadText(AT_FDCWD, SystemPath(view, "proc/partitions").c_str(), partitions);
    std::string_view text = partitions;
    TakeWord(text, '\n'); // the heading
    const auto number = [](std::string_view& line, unsigned& value) {
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        return TakeNumber(line, value);
    };
    while (listed && !text.empty()) {
        std::string_view line = TakeWord(text, '\n');
        unsigned major = 0;
        unsigned minor = 0;
        if (line.find_first_not_of(' ') == std::string_view::npos)
            continue;
        listed = number(line, major) && number(line, minor);
        if (listed && major == LOOP_MAJOR)
            Append(view.loops, makedev(major, minor));
    }
    view.loopsRead = listed ? Reading::Done : Reading::Failed;
    return listed ? &view.loops : nullptr;
}

bool ListAbove(StorageView& view, dev_t device, ByteString& partitions, ByteString& holders)
{
    partitions.clear();
    holders.clear();
    int folder = OpenDeviceFolder(view, device);
    ByteString names;
    const bool listed = folder >= 0 && ListFolder(folder, ".", names) &&
                        EachName(names, [&](std::string_view name) {
                            if (!HasEntry(folder, (ByteString(name) + "/partition").c_str()))
                                return true;
                            const dev_t partition = DeviceOf(folder, name.data());
                            Append(partitions, partition);
                            return partition != 0;
                        });
    const bool stacked = listed && ListDevices(folder, "holders", holders);
    CloseIfOpen(folder);
    return stacked;
}

const ByteString* BtrfsMembers(StorageView& view)
{
    if (view.membersRead != Reading::Not)
        return view.membersRead == Reading::Done ? &view.members : nullptr;
    int all = OpenFolder(AT_FDCWD, SystemPath(view, "sys/fs/btrfs").c_str());
    ByteString systems;
    // No btrfs module, no btrfs mounted.
    bool listed = all < 0 ? errno == ENOENT : ListFolder(all, ".", systems);
    listed = listed && EachName(systems, [&](std::string_view fsid) {
                 const ByteString devices = ByteString(fsid) + "/devices";
                 ByteString names;
                 if (!ListFolder(all, devices.c_str(), names))
                     return errno == ENOENT; // features/, which is no file system
                 BtrfsMember member{};
                 if (fsid.size() >= sizeof member.fsid)
                     return false;
                 std::memcpy(member.fsid, fsid.data(), fsid.size());
                 return EachName(names, [&](std::string_view name) {
                     member.device = DeviceOf(all, (devices + "/" + name).c_str());
                     Append(view.members, member);
                     return member.device != 0;
                 });
             });
    CloseIfOpen(all);
    view.membersRead = listed ? Reading::Done : Reading::Failed;
    return listed ? &view.members : nullptr;
}

bool BtrfsFsid(int fd, char (&fsid)[40])
{
    btrfs_ioctl_fs_info_args info{};
    if (fd < 0 || ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0)
        return false;
    const unsigned char* id = info.fsid;
    std::snprintf(fsid, sizeof fsid,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
                  id[12], id[13], id[14], id[15]);
    return true;
}
