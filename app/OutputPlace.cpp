#include "OutputPlace.h"

#include "Descriptors.h"

#include <cerrno>
#include <climits>
#include <cstring>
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

// Not an errno value: a step refused for PlantedReason.
constexpr int PlantedLink = -1;

// The root folder while a walk is in it: its entries are looked up by
// their absolute names. An emulator that gives its target a root of its
// own (qemu -L) then still resolves the host's /dev and /proc.
constexpr int Root = -2;

// A walk through a name: the folder it has reached and what is left.
struct Walk {
    int folder = -1;
    ByteString rest;
    int links = 0; // followed so far
};

// Takes the first component off path, "." passed over; empty when none
// is left.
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

bool HasComponents(ByteString path)
{
    return !TakeComponent(path).empty();
}

// The folder a path is walked from: the root or the working folder.
int StartFolder(const ByteString& path)
{
    if (path.starts_with('/'))
        return Root;
    return AboveStandardStreams(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// openat(folder, name, flags), for Root too.
int OpenIn(int folder, const ByteString& name, int flags)
{
    if (folder == Root)
        return AboveStandardStreams(open(("/" + name).c_str(), flags));
    return AboveStandardStreams(openat(folder, name.c_str(), flags));
}

int FolderStatus(int folder, struct stat& status)
{
    return folder == Root ? stat("/", &status) : fstat(folder, &status);
}

// In /proc a link stands for an open file (/proc/self/fd/1) or a process's
// folder: its text is no path to follow, and only the kernel can.
bool OnProc(int folder)
{
    struct statfs system {};
    return folder != Root && fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// Another user's entry in a sticky folder that everyone may write to. A
// folder that cannot be examined counts as one.
bool Planted(int folder, const struct stat& entry)
{
    struct stat holder {};
    if (FolderStatus(folder, holder) != 0)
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
    if (++walk.links > MaxLinks)
        return ELOOP;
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
        CloseIfOpen(walk.folder);
        walk.folder = Root;
    }
    walk.rest = text + "/" + walk.rest;
    return 0;
}

// Opens the entry name in folder to look at, without following it. -1 with
// errno when it cannot.
int LookAt(int folder, const ByteString& name, struct stat& status)
{
    int node = OpenIn(folder, name, LookFlags);
    if (node >= 0 && fstat(node, &status) != 0)
        CloseIfOpen(node);
    return node;
}

// Walks on through every component of walk.rest but the last, which it
// puts in last, following the links met; walk.folder then holds it. 0, or
// why a step cannot be taken.
int WalkToLast(Walk& walk, ByteString& last)
{
    for (;;) {
        ByteString part = TakeComponent(walk.rest);
        if (part.empty())
            return EISDIR; // the name ends in a folder
        if (!HasComponents(walk.rest)) {
            last = part;
            if (walk.folder == Root)
                walk.folder = AboveStandardStreams(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            return walk.folder < 0 ? errno : 0;
        }
        struct stat status {};
        int node = LookAt(walk.folder, part, status);
        if (node < 0)
            return errno;
        if (S_ISLNK(status.st_mode) && OnProc(walk.folder)) {
            close(node);
            node = OpenIn(walk.folder, part, O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (node < 0)
                return errno;
        } else if (S_ISLNK(status.st_mode)) {
            const int error = Planted(walk.folder, status) ? PlantedLink : FollowLink(walk, node);
            close(node);
            if (error != 0)
                return error;
            continue;
        } else if (!S_ISDIR(status.st_mode)) {
            close(node);
            return ENOTDIR;
        }
        CloseIfOpen(walk.folder);
        walk.folder = node;
    }
}

void RefusePlanted(OutputPlace& place, const char* what)
{
    place.state = OutputState::Refused;
    place.what = what;
    place.why = PlantedReason;
}

// Refuses place for what, or for following another user's link.
void Refuse(OutputPlace& place, const char* what, int error)
{
    if (error == PlantedLink)
        RefusePlanted(place, "cannot follow a link");
    else
        RefuseOutput(place, what, error);
}

// Settles place for the special file node (status) in folder.
void TakeInPlace(OutputPlace& place, int folder, int node, const struct stat& status)
{
    if (Planted(folder, status)) {
        close(node);
        RefusePlanted(place, "cannot write in place");
        return;
    }
    place.node = node;
    place.status = status;
    place.state = OutputState::InPlace;
}

// What the link in folder of /proc stands for, written in place whatever it
// is: a plain file there is refused when it is opened.
void TakeDescriptor(OutputPlace& place, int folder, const ByteString& link)
{
    int node = OpenIn(folder, link, O_PATH | O_CLOEXEC);
    if (node >= 0 && fstat(node, &place.status) != 0)
        CloseIfOpen(node);
    if (node < 0) {
        RefuseOutput(place, "cannot open", errno);
        return;
    }
    place.node = node;
    place.state = OutputState::InPlace;
}

// Follows the link node at the output's name to what it leads to: a
// special file is written in place; a file, a folder or nothing leaves the
// link itself to be moved aside, or refused by the create as a name taken.
void FollowOutputLink(OutputPlace& place, int node)
{
    Walk chain{AboveStandardStreams(fcntl(place.folder, F_DUPFD_CLOEXEC, 0)), {}};
    if (chain.folder < 0) {
        RefuseOutput(place, "cannot open", errno);
        close(node);
        return;
    }
    ByteString last = place.entry; // node's name in chain.folder
    for (;;) {
        struct stat status {};
        if (fstat(node, &status) != 0) {
            RefuseOutput(place, "cannot open", errno);
            close(node);
            break;
        }
        if (!S_ISLNK(status.st_mode)) {
            if (IsSpecial(status.st_mode)) {
                TakeInPlace(place, chain.folder, node, status);
            } else {
                close(node);
                place.state = OutputState::Present;
            }
            break;
        }
        if (Planted(chain.folder, status)) {
            close(node);
            RefusePlanted(place, "cannot write in place");
            break;
        }
        if (OnProc(chain.folder)) {
            close(node);
            TakeDescriptor(place, chain.folder, last);
            break;
        }
        int error = FollowLink(chain, node);
        close(node);
        if (error == 0)
            error = WalkToLast(chain, last);
        if (error == 0) {
            node = OpenIn(chain.folder, last, LookFlags);
            error = node < 0 ? errno : 0;
        }
        if (error == ENOENT) {
            place.state = OutputState::Absent;
            break;
        }
        if (error != 0) {
            Refuse(place, "cannot create", error);
            break;
        }
    }
    CloseIfOpen(chain.folder);
}

// Names that end in a folder ("dir/", "a/.", "..") can only be one.
bool EndsInFolder(const ByteString& name)
{
    const std::size_t slash = name.find_last_of('/');
    const ByteString last = slash == ByteString::npos ? name : name.substr(slash + 1);
    return last.empty() || last == "." || last == "..";
}

} // namespace

void RefuseOutput(OutputPlace& place, const char* what, int error)
{
    place.state = OutputState::Refused;
    place.what = what;
    place.why = std::strerror(error);
}

OutputPlace LocateOutput(const ByteString& name)
{
    OutputPlace place;
    if (EndsInFolder(name)) {
        RefuseOutput(place, "cannot create", name.empty() ? ENOENT : EISDIR);
        return place;
    }
    Walk walk{StartFolder(name), name};
    if (walk.folder < 0 && walk.folder != Root) {
        RefuseOutput(place, "cannot create", errno);
        return place;
    }
    const int error = WalkToLast(walk, place.entry);
    if (error != 0) {
        CloseIfOpen(walk.folder);
        Refuse(place, "cannot create", error);
        return place;
    }
    place.folder = walk.folder;
    struct stat status {};
    const int node = OpenIn(place.folder, place.entry, LookFlags);
    if (node < 0) {
        if (errno == ENOENT)
            place.state = OutputState::Absent;
        else
            RefuseOutput(place, "cannot create", errno);
    } else if (fstat(node, &status) != 0) {
        RefuseOutput(place, "cannot open", errno);
        close(node);
    } else if (S_ISLNK(status.st_mode)) {
        FollowOutputLink(place, node);
    } else if (IsSpecial(status.st_mode)) {
        TakeInPlace(place, place.folder, node, status);
    } else {
        close(node);
        place.state = OutputState::Present;
    }
    return place;
}

void CloseOutputPlace(OutputPlace& place)
{
    CloseIfOpen(place.node);
    CloseIfOpen(place.folder);
}
