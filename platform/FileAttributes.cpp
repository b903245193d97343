#include "platform/FileAttributes.h"

#include <QByteArray>
#include <QList>

#include <cerrno>
#include <optional>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

constexpr char kAccessAcl[] = "system.posix_acl_access";

// An extended attribute's value; nullopt with errno set when there is none or it cannot be read.
template<typename Get>
std::optional<QByteArray> readAttribute(Get get)
{
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t read = get(value.data(), size_t(value.size()));
        if (read >= 0) {
            value.truncate(read);
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
}

std::optional<QByteArray> attributeAt(const char *path, const char *name)
{
    return readAttribute([&](void *buffer, size_t size) { return ::getxattr(path, name, buffer, size); });
}

std::optional<QByteArray> attributeOf(int fd, const char *name)
{
    return readAttribute([&](void *buffer, size_t size) { return ::fgetxattr(fd, name, buffer, size); });
}

bool noAttribute()
{
    return errno == ENODATA || errno == ENOTSUP;
}

// The names of the old file's attributes that a save carries: the kernel drops a file's
// capabilities when it is written, so new contents never inherit them.
std::optional<QList<QByteArray>> carriedNames(const char *path)
{
    const std::optional<QByteArray> list =
        readAttribute([&](void *buffer, size_t size) { return ::listxattr(path, static_cast<char *>(buffer), size); });
    if (!list)
        return noAttribute() ? std::optional<QList<QByteArray>>(QList<QByteArray>()) : std::nullopt;
    QList<QByteArray> names;
    for (const QByteArray &name : list->split('\0'))
        if ((name.startsWith("user.") || name.startsWith("security.")) && name != "security.capability")
            names.append(name);
    return names;
}

bool keepOwner(int fd, const struct stat &old)
{
    struct stat now {
    };
    if (::fstat(fd, &now) != 0)
        return false;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return true;
    return ::fchown(fd, now.st_uid == old.st_uid ? uid_t(-1) : old.st_uid,
                    now.st_gid == old.st_gid ? gid_t(-1) : old.st_gid) == 0;
}

bool keepAcl(int fd, const char *oldPath)
{
    const std::optional<QByteArray> acl = attributeAt(oldPath, kAccessAcl);
    if (!acl && !noAttribute())
        return false;
    const std::optional<QByteArray> current = attributeOf(fd, kAccessAcl);
    if (!current && !noAttribute())
        return false;
    if (acl == current)
        return true;
    if (acl)
        return ::fsetxattr(fd, kAccessAcl, acl->constData(), size_t(acl->size()), 0) == 0;
    return ::fremovexattr(fd, kAccessAcl) == 0;
}

bool keepAttributes(int fd, const char *oldPath)
{
    const std::optional<QList<QByteArray>> names = carriedNames(oldPath);
    if (!names)
        return false;
    for (const QByteArray &name : *names) {
        const std::optional<QByteArray> value = attributeAt(oldPath, name.constData());
        if (!value)
            return false;
        if (attributeOf(fd, name.constData()) != value &&
            ::fsetxattr(fd, name.constData(), value->constData(), size_t(value->size()), 0) != 0)
            return false;
    }
    return true;
}

// Last: a change of owner clears the set-user and set-group bits, and the ACL sets the group bits.
bool keepMode(int fd, const struct stat &old)
{
    struct stat now {
    };
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_mode & 07777) == (old.st_mode & 07777))
        return true;
    // The kernel quietly drops a set-group-ID bit that the caller may not give.
    if (::fchmod(fd, old.st_mode & 07777) != 0 || ::fstat(fd, &now) != 0)
        return false;
    errno = EPERM;
    return (now.st_mode & 07777) == (old.st_mode & 07777);
}

} // namespace

bool MakeLikeOldFile(int newFile, const char *oldPath, const struct stat &old)
{
    return keepOwner(newFile, old) && keepAcl(newFile, oldPath) && keepAttributes(newFile, oldPath) &&
           keepMode(newFile, old);
}
