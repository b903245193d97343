#include "platform/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace
{

constexpr decltype(statfs::f_type) kOverlayfs = 0x794c7630;
// File systems that give a file a new inode number once the kernel forgets it: FUSE ones (sshfs,
// exfat-fuse), and FAT and exFAT, whose numbers come from where an entry lies in its folder.
constexpr decltype(statfs::f_type) kFuse = 0x65735546;
constexpr decltype(statfs::f_type) kFat = 0x4d44;
constexpr decltype(statfs::f_type) kExfat = 0x2011bab0;

} // namespace

bool EntryIdentity::sameAs(const EntryIdentity &other) const
{
    if (present != other.present)
        return false;
    if (!present)
        return true;
    if (device != other.device)
        return false;
    if (inode == other.inode)
        return !hasBirth || !other.hasBirth ||
               (birthSeconds == other.birthSeconds && birthNanoseconds == other.birthNanoseconds);
    return (!numbersKept || !other.numbersKept) && size == other.size && modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds && changedSeconds == other.changedSeconds &&
           changedNanoseconds == other.changedNanoseconds && owner == other.owner && group == other.group &&
           mode == other.mode;
}

bool EntryIdentity::sameContentsAs(const EntryIdentity &other) const
{
    return sameAs(other) && size == other.size && modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds;
}

bool EntryIdentity::sameFolderAs(const EntryIdentity &other) const
{
    if (sameAs(other))
        return true;
    return present && other.present && (!numbersKept || !other.numbersKept) && device == other.device &&
           owner == other.owner && group == other.group && mode == other.mode;
}

bool FileIdentity::sameAs(const FileIdentity &other) const
{
    // A folder not reached (a read of a path whose folder was missing) says nothing either way.
    if (folder.present && other.folder.present && !folder.sameFolderAs(other.folder))
        return false;
    return existed == other.existed && (!existed || file.sameAs(other.file));
}

EntryIdentity IdentityAt(int dir, const char *name)
{
    struct statx info {
    };
    const int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dir, name, flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return EntryIdentity();
    EntryIdentity identity;
    identity.present = true;
    identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = info.stx_ino;
    identity.size = qint64(info.stx_size);
    identity.modifiedSeconds = info.stx_mtime.tv_sec;
    identity.modifiedNanoseconds = info.stx_mtime.tv_nsec;
    identity.changedSeconds = info.stx_ctime.tv_sec;
    identity.changedNanoseconds = info.stx_ctime.tv_nsec;
    identity.owner = info.stx_uid;
    identity.group = info.stx_gid;
    identity.mode = info.stx_mode;
    struct statfs system {
    };
    const bool known = ::fstatfs(dir, &system) == 0;
    identity.numbersKept = !known || (system.f_type != kFuse && system.f_type != kFat && system.f_type != kExfat);
    // overlayfs gives a file a new birth when a change copies it up from the lower layer.
    if ((!known || system.f_type != kOverlayfs) && (info.stx_mask & STATX_BTIME)) {
        identity.hasBirth = true;
        identity.birthSeconds = info.stx_btime.tv_sec;
        identity.birthNanoseconds = info.stx_btime.tv_nsec;
    }
    return identity;
}
