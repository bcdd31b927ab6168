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

// Gives out the input's access ACL, or none. False when neither can be
// done, or the input's cannot be read.
bool CopyAcl(int in, int out)
{
    const ssize_t size = fgetxattr(in, AccessAcl, nullptr, 0);
    if (size < 0) {
        if (!NoAclHere(errno))
            return false;
        return fremovexattr(out, AccessAcl) == 0 || NoAclHere(errno);
    }
    ByteString acl(static_cast<std::size_t>(size), '\0');
    const ssize_t got = fgetxattr(in, AccessAcl, acl.data(), acl.size());
    return got >= 0 && fsetxattr(out, AccessAcl, acl.data(), static_cast<std::size_t>(got), 0) == 0;
}

} // namespace

void MatchInputAccess(int out, int in, const struct stat& input)
{
    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = input.st_mode & 0666 & ~mask;
    struct stat created {};
    if (fstat(out, &created) != 0)
        return;
    // Without the input's group, its group gets no more than everyone had.
    if (created.st_gid != input.st_gid && fchown(out, static_cast<uid_t>(-1), input.st_gid) != 0)
        mode &= ~mode_t{070} | (mode & 07) << 3;
    // With an ACL, the mode's group bits are its mask: what any named user
    // or group may have at most.
    if (!CopyAcl(in, out))
        mode &= 0600;
    fchmod(out, mode);
}
