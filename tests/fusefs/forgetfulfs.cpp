// A FUSE file system for tests: it shows the folder SOURCE at MOUNTPOINT as a libfuse file system
// without use_ino shows its files (sshfs, exfat-fuse): a file's inode number is the node number the
// library hands out when the kernel first looks it up, and a new one once the kernel has forgotten it.
// The kernel forgets on memory pressure or drop_caches; here a line "forget" on standard input makes
// it forget every file it does not hold open (the file system asks it to drop their entries), and
// "forgot" is printed when it has. "mounted" is printed once the kernel has mounted it.
//
//   forgetfulfs SOURCE MOUNTPOINT
//
// Every call is done on SOURCE with the caller's user and groups taken on for it, so permissions,
// owners and modes are those of the folder underneath; extended attributes (ACLs) are not offered.
#define FUSE_USE_VERSION 35

#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

std::string g_source;
std::string g_mountpoint;
std::atomic<struct fuse *> g_fuse = nullptr;

std::string real(const char *path)
{
    return g_source + path;
}

// The caller's file-system user and group for the current thread (set*fsuid are per thread), and its
// supplementary groups through the raw call, which glibc would otherwise apply to every thread.
class AsCaller
{
public:
    AsCaller()
    {
        const fuse_context *context = fuse_get_context();
        gid_t groups[64];
        const int count = fuse_getgroups(64, groups);
        if (count >= 0 && count <= 64)
            ::syscall(SYS_setgroups, count, groups);
        ::setfsgid(context->gid);
        ::setfsuid(context->uid);
    }
    ~AsCaller()
    {
        ::setfsuid(0);
        ::setfsgid(0);
        ::syscall(SYS_setgroups, 0, nullptr);
    }
};

int result(int value)
{
    return value < 0 ? -errno : value;
}

int doGetattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    AsCaller as;
    return result(fi ? ::fstat(int(fi->fh), st) : ::lstat(real(path).c_str(), st));
}

int doReadlink(const char *path, char *buffer, size_t size)
{
    AsCaller as;
    const ssize_t n = ::readlink(real(path).c_str(), buffer, size - 1);
    if (n < 0)
        return -errno;
    buffer[n] = '\0';
    return 0;
}

int doReaddir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
              fuse_readdir_flags)
{
    AsCaller as;
    DIR *dir = ::opendir(real(path).c_str());
    if (!dir)
        return -errno;
    while (const dirent *entry = ::readdir(dir))
        fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    ::closedir(dir);
    return 0;
}

int doMkdir(const char *path, mode_t mode)
{
    AsCaller as;
    return result(::mkdir(real(path).c_str(), mode));
}

int doUnlink(const char *path)
{
    AsCaller as;
    return result(::unlink(real(path).c_str()));
}

int doRmdir(const char *path)
{
    AsCaller as;
    return result(::rmdir(real(path).c_str()));
}

int doSymlink(const char *target, const char *path)
{
    AsCaller as;
    return result(::symlink(target, real(path).c_str()));
}

int doRename(const char *from, const char *to, unsigned int flags)
{
    AsCaller as;
    return result(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags));
}

int doLink(const char *from, const char *to)
{
    AsCaller as;
    return result(::link(real(from).c_str(), real(to).c_str()));
}

int doChmod(const char *path, mode_t mode, fuse_file_info *fi)
{
    AsCaller as;
    return result(fi ? ::fchmod(int(fi->fh), mode) : ::chmod(real(path).c_str(), mode));
}

int doChown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi)
{
    AsCaller as;
    return result(fi ? ::fchown(int(fi->fh), uid, gid) : ::lchown(real(path).c_str(), uid, gid));
}

int doTruncate(const char *path, off_t size, fuse_file_info *fi)
{
    AsCaller as;
    return result(fi ? ::ftruncate(int(fi->fh), size) : ::truncate(real(path).c_str(), size));
}

int doUtimens(const char *path, const timespec times[2], fuse_file_info *fi)
{
    AsCaller as;
    return result(fi ? ::futimens(int(fi->fh), times)
                     : ::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int doCreate(const char *path, mode_t mode, fuse_file_info *fi)
{
    AsCaller as;
    const int fd = ::open(real(path).c_str(), fi->flags, mode);
    if (fd < 0)
        return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int doOpen(const char *path, fuse_file_info *fi)
{
    AsCaller as;
    const int fd = ::open(real(path).c_str(), fi->flags);
    if (fd < 0)
        return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int doRead(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    return result(int(::pread(int(fi->fh), buffer, size, offset)));
}

int doWrite(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    AsCaller as; // a write by another user than the owner clears set-ID bits, as on any file system
    return result(int(::pwrite(int(fi->fh), buffer, size, offset)));
}

int doStatfs(const char *path, struct statvfs *st)
{
    return result(::statvfs(real(path).c_str(), st));
}

int doRelease(const char *, fuse_file_info *fi)
{
    ::close(int(fi->fh));
    return 0;
}

int doFsync(const char *, int dataOnly, fuse_file_info *fi)
{
    return result(dataOnly ? ::fdatasync(int(fi->fh)) : ::fsync(int(fi->fh)));
}

int doFallocate(const char *, int mode, off_t offset, off_t length, fuse_file_info *fi)
{
    return result(::fallocate(int(fi->fh), mode, offset, length));
}

void *doInit(fuse_conn_info *, fuse_config *config)
{
    // As libfuse file systems are mounted by default: inode numbers are the library's node numbers.
    config->use_ino = 0;
    config->remember = 0;
    config->entry_timeout = 3600;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    g_fuse = fuse_get_context()->fuse;
    std::cout << "mounted" << std::endl;
    return nullptr;
}

// Asks the kernel to drop the entries of every file below the folder (its node number being its
// inode number here): each one not held open is then forgotten, and the library drops its number.
void forgetBelow(const std::string &relative, fuse_ino_t folder)
{
    DIR *dir = ::opendir((g_source + relative).c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string &name : names) {
        struct stat inSource {
        };
        if (::lstat((g_source + relative + "/" + name).c_str(), &inSource) != 0)
            continue;
        if (S_ISDIR(inSource.st_mode)) {
            struct stat seen {
            };
            if (::lstat((g_mountpoint + relative + "/" + name).c_str(), &seen) == 0)
                forgetBelow(relative + "/" + name, fuse_ino_t(seen.st_ino));
        } else {
            fuse_lowlevel_notify_inval_entry(fuse_get_session(g_fuse), folder, name.c_str(), name.size());
        }
    }
}

void control()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "forget" && g_fuse) {
            forgetBelow(std::string(), FUSE_ROOT_ID);
            std::cout << "forgot" << std::endl;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: forgetfulfs SOURCE MOUNTPOINT\n";
        return 2;
    }
    // Absolute: the library changes to "/" once mounted.
    char source[PATH_MAX], mountpoint[PATH_MAX];
    if (!::realpath(argv[1], source) || !::realpath(argv[2], mountpoint)) {
        std::perror("forgetfulfs");
        return 2;
    }
    g_source = source;
    g_mountpoint = mountpoint;
    ::umask(0);
    fuse_operations operations{};
    operations.getattr = doGetattr;
    operations.readlink = doReadlink;
    operations.mkdir = doMkdir;
    operations.unlink = doUnlink;
    operations.rmdir = doRmdir;
    operations.symlink = doSymlink;
    operations.rename = doRename;
    operations.link = doLink;
    operations.chmod = doChmod;
    operations.chown = doChown;
    operations.truncate = doTruncate;
    operations.open = doOpen;
    operations.read = doRead;
    operations.write = doWrite;
    operations.statfs = doStatfs;
    operations.release = doRelease;
    operations.fsync = doFsync;
    operations.readdir = doReaddir;
    operations.init = doInit;
    operations.create = doCreate;
    operations.utimens = doUtimens;
    operations.fallocate = doFallocate;
    std::thread(control).detach();
    // Foreground, one thread: the kernel hands its forget messages out before other requests, so a
    // lookup after "forgot" finds the old number gone.
    std::vector<char *> arguments{argv[0],
                                  const_cast<char *>("-f"),
                                  const_cast<char *>("-s"),
                                  const_cast<char *>("-o"),
                                  const_cast<char *>("allow_other,default_permissions,fsname=forgetfulfs"),
                                  argv[2]};
    return fuse_main(int(arguments.size()), arguments.data(), &operations, nullptr);
}
