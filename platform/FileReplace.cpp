#include "platform/FileReplace.h"

#include "platform/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

[[noreturn]] void fail(const QString &path, int error)
{
    throw FileError(QStringLiteral("无法写入文件 %1：%2")
                        .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

QString ResolvedFilePath(const QString &path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    // The kernel gives up on chains longer than this too.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        const QString target = info.symLinkTarget();
        if (target.isEmpty())
            return current;
        current = QDir::cleanPath(target);
    }
    return current;
}

void ReplaceFileContents(const QString &path, const QByteArray &data, std::optional<mode_t> mode)
{
    const QString target = ResolvedFilePath(path);
    const QByteArray name = QFile::encodeName(target);
    struct stat old {
    };
    const bool existed = ::stat(name.constData(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode))
        fail(path, EISDIR);
    const mode_t wanted = mode ? *mode : existed ? (old.st_mode & 07777) : newFileMode();

    QByteArray temp = name + ".XXXXXX";
    // mkstemp makes the file readable by its owner only until it has its final permission.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        fail(path, errno);
    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        fail(path, error);
    };
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon(errno);
        }
        p += n;
        left -= n;
    }
    if (::fchmod(fd, wanted) != 0 || ::fsync(fd) != 0)
        abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        fail(path, error);
    }
    if (::rename(temp.constData(), name.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        fail(path, error);
    }
    // The rename itself reaches the disk only with its folder.
    const int dir =
        ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}
