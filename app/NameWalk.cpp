#include "NameWalk.h"

#include "Descriptors.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The kernel follows at most this many links for one name.
constexpr int MaxLinks = 40;

// Looks at an entry without following it, opening it or waiting on it.
constexpr int LookFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

constexpr const char* Planted = "belongs to another user in a shared folder";

// A walk through a name: the folder it has reached, what is left, the links
// followed so far, and the step that a refusal names: creating the output,
// or from where the walk has met what is written in place, opening it.
struct Walk {
    int folder = -1;
    ByteString rest;
    int links = 0;
    const char* step = "cannot create";
};

// Takes the first component off path, "." passed over; empty when none is
// left, as after "dir/" or "dir/.".
ByteString TakeComponent(ByteString& path)
{
    for (;;) {
        const std::size_t start = path.find_first_not_of('/');
        if (start == ByteString::npos) {
            path.clear();
            return {};
        }
        const std::size_t end = path.find('/', start);
        ByteString part = path.substr(start, end - start);
        path.erase(0, end);
        if (part != ".")
            return part;
    }
}

int OpenIn(int folder, const ByteString& name, int flags)
{
    return AboveStandardStreams(openat(folder, name.c_str(), flags));
}

void EnterFolder(Walk& walk, int node)
{
    close(walk.folder);
    walk.folder = node;
}

// In /proc a link stands for an open file (/proc/self/fd/1) or a process's
// folder: its text is no path to follow, and only the kernel can.
bool OnProc(int folder)
{
    struct statfs system {};
    return fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// Another user's entry in a sticky folder that everyone may write to. A
// folder that cannot be examined counts as one.
bool PlantedIn(int folder, const struct stat& entry)
{
    struct stat holder {};
    if (fstat(folder, &holder) != 0)
        return true;
    const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
    return shared && entry.st_uid != geteuid() && entry.st_uid != holder.st_uid;
}

bool IsSpecial(mode_t mode)
{
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// Puts the text of the link that node holds before what is left of the
// walk, from the root for an absolute one. 0, or why it cannot be followed.
int FollowLink(Walk& walk, int node)
{
    char target[PATH_MAX];
    const ssize_t length = readlinkat(node, "", target, sizeof target);
    if (length < 0)
        return errno;
    if (length == 0)
        return ENOENT;
    if (static_cast<std::size_t>(length) >= sizeof target)
        return ENAMETOOLONG;
    const ByteString text(target, static_cast<std::size_t>(length));
    if (text.starts_with('/')) {
        const int root = AboveStandardStreams(open("/", LookFlags | O_DIRECTORY));
        if (root < 0)
            return errno;
        EnterFolder(walk, root);
    }
    walk.rest = walk.rest.empty() ? text : text + "/" + walk.rest;
    return 0;
}

// Follows the link part of /proc as the kernel does: into the folder it
// stands for, or at the end of the walk to the open file, which is written
// in place whatever it is (a plain file is refused when it is opened).
int FollowProcLink(Walk& walk, const ByteString& part, bool last, NameEnd& end)
{
    int node = OpenIn(walk.folder, part, O_PATH | O_CLOEXEC | (last ? 0 : O_DIRECTORY));
    if (!last) {
        if (node < 0)
            return errno;
        EnterFolder(walk, node);
        return 0;
    }
    walk.step = "cannot open";
    if (node < 0)
        return errno;
    if (fstat(node, &end.status) != 0) {
        CloseIfOpen(node);
        return errno;
    }
    end.node = node;
    end.found = Found::InPlace;
    return 0;
}

// Walks on until the end of the name: its own last component fixes the
// folder and entry, and a link there is followed on only to learn what it
// leads to. False, with why, and walk's step, when the name cannot be used.
bool Resolve(Walk& walk, NameEnd& end, Failure& why)
{
    for (;;) {
        const ByteString part = TakeComponent(walk.rest);
        const bool last = walk.rest.empty();
        if (part.empty() || (part == ".." && last)) {
            // The walk ends in a folder: the name itself ("dir/", "a/..")
            // cannot be the output's, but a link at it leads to one.
            why.error = EISDIR;
            if (end.folder < 0)
                return false;
            end.found = Found::OldOutput;
            return true;
        }
        int node = OpenIn(walk.folder, part, LookFlags);
        why.error = errno;
        if (node < 0 && !(last && why.error == ENOENT))
            return false;
        // The name's own last component: its folder is the output's, kept
        // while the walk goes on through a link there.
        if (last && end.folder < 0) {
            end.folder = fcntl(walk.folder, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            end.entry = part;
            if (end.folder < 0) {
                why.error = errno;
                CloseIfOpen(node);
                return false;
            }
        }
        if (node < 0) {
            end.found = Found::Nothing;
            return true;
        }
        struct stat status {};
        if (fstat(node, &status) != 0) {
            walk.step = "cannot open";
            why.error = errno;
            close(node);
            return false;
        }
        const bool link = S_ISLNK(status.st_mode);
        const bool special = last && IsSpecial(status.st_mode);
        if ((link || special) && PlantedIn(walk.folder, status)) {
            walk.step = last ? "cannot write in place" : "cannot follow a link";
            why = {0, Planted};
            close(node);
            return false;
        }
        if (link) {
            why.error = ++walk.links > MaxLinks ? ELOOP
                        : OnProc(walk.folder)   ? FollowProcLink(walk, part, last, end)
                                                : FollowLink(walk, node);
            close(node);
            if (why.error != 0)
                return false;
            if (end.found == Found::InPlace)
                return true;
            continue;
        }
        if (special) {
            end.node = node;
            end.status = status;
            end.found = Found::InPlace;
            return true;
        }
        if (last) {
            close(node);
            end.found = Found::OldOutput;
            return true;
        }
        if (!S_ISDIR(status.st_mode)) {
            close(node);
            why.error = ENOTDIR;
            return false;
        }
        EnterFolder(walk, node);
    }
}

} // namespace

bool WalkName(const ByteString& name, NameEnd& end, const char*& what, Failure& why)
{
    Walk walk;
    walk.rest = name;
    why = {ENOENT, nullptr};
    bool ended = false;
    if (!name.empty()) {
        walk.folder =
            AboveStandardStreams(open(name.starts_with('/') ? "/" : ".", LookFlags | O_DIRECTORY));
        why.error = errno;
        ended = walk.folder != -1 && Resolve(walk, end, why);
    }
    if (walk.folder >= 0)
        close(walk.folder);
    what = walk.step;
    return ended;
}
