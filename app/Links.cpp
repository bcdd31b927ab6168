/*
 * Walks a name link by link, judging each entry where it stands before reading its target, and
 * gathers what it meets in one LinkTrail. A failed call ends the walk, and what was found so far
 * stands.
 */
#include "Links.h"

#include <climits>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel follows at most this many links for one name.
constexpr int MaxLinks = 40;

// The folder that holds name, as written: the links in it are the
// kernel's to resolve, as for any other name.
ByteString Folder(const ByteString& name)
{
    const std::size_t slash = name.find_last_of('/');
    if (slash == ByteString::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

bool Planted(const ByteString& name, const struct stat& entry)
{
    struct stat folder {};
    // stat follows links, so a linked folder is judged by its target.
    if (stat(Folder(name).c_str(), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && entry.st_uid != geteuid() && entry.st_uid != folder.st_uid;
}

bool InProc(const ByteString& folder)
{
    char resolved[PATH_MAX];
    // Resolved first, as /dev/fd is itself a link into /proc.
    return realpath(folder.c_str(), resolved) != nullptr &&
           std::string_view(resolved).starts_with("/proc/");
}

} // namespace

LinkTrail FollowLinks(const ByteString& name)
{
    LinkTrail trail;
    ByteString path = name;
    // 41 passes: the name, then what each of 40 links leads to.
    for (int hop = 0; hop <= MaxLinks; ++hop) {
        struct stat entry {};
        if (lstat(path.c_str(), &entry) != 0)
            break;
        trail.planted = trail.planted || Planted(path, entry);
        if (!S_ISLNK(entry.st_mode))
            break;
        const ByteString folder = Folder(path);
        if (InProc(folder)) {
            trail.descriptor = true;
            break;
        }
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        // readlink cuts silently, so a full buffer may hold a partial target.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
            break;
        const ByteString to(target, static_cast<std::size_t>(length));
        // In /tmp, a link to "b/c" continues at "/tmp/b/c".
        path = to.front() == '/' ? to : folder + "/" + to;
    }
    return trail;
}
