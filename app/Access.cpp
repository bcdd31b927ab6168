#include "Access.h"

#include "ByteString.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Where Linux keeps a file's POSIX ACL, in a form that is the same on every
// file system that has one.
constexpr const char* AccessAcl = "system.posix_acl_access";

bool NoAclHere(int error)
{
    return error == ENODATA || error == ENOTSUP;
}

// Drops out's access ACL, such as one inherited from its folder; false when
// it cannot.
bool DropAcl(int out)
{
    return fremovexattr(out, AccessAcl) == 0 || NoAclHere(errno);
}

// Gives out the input's access ACL when it has one and may carry it,
// otherwise none. False when out cannot have what the input allows, or the
// input's ACL cannot be read: out must then stay owner-only.
bool CarryAcl(int in, int out, bool sameGroup)
{
    const ssize_t size = fgetxattr(in, AccessAcl, nullptr, 0);
    if (size < 0) {
        const bool none = NoAclHere(errno);
        return DropAcl(out) && none;
    }
    if (!sameGroup) {
        DropAcl(out);
        return false;
    }
    ByteString acl(static_cast<std::size_t>(size), '\0');
    const ssize_t got = fgetxattr(in, AccessAcl, acl.data(), acl.size());
    return got >= 0 && fsetxattr(out, AccessAcl, acl.data(), static_cast<std::size_t>(got), 0) == 0;
}

} // namespace

mode_t OutputMode(mode_t mode, mode_t mask, bool sameGroup, bool aclMatched)
{
    mode &= 0666 & ~mask;
    if (!sameGroup) {
        const mode_t both = mode >> 3 & mode & 07;
        mode = (mode & 0700) | both << 3 | both;
    }
    return aclMatched ? mode : mode & 0600;
}

void MatchInputAccess(int out, int in, const struct stat& input)
{
    const mode_t mask = umask(0);
    umask(mask);
    struct stat created {};
    if (fstat(out, &created) != 0)
        return;
    const bool sameGroup =
        created.st_gid == input.st_gid || fchown(out, static_cast<uid_t>(-1), input.st_gid) == 0;
    const bool aclMatched = CarryAcl(in, out, sameGroup);
    fchmod(out, OutputMode(input.st_mode, mask, sameGroup, aclMatched));
}
