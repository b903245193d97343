#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport
{

// A small disk image of a file system that this kernel reads only through FUSE, made, formatted and
// mounted with the driver's default options in a temporary folder that every user may enter, and
// unmounted again by the destructor. With default options ntfs-3g and exfat-fuse show every file as
// root's with mode 0777 and let every user write.
class DiskImage
{
public:
    enum class Kind { Ntfs, Exfat };

    explicit DiskImage(Kind kind);
    ~DiskImage();
    DiskImage(const DiskImage &) = delete;
    DiskImage &operator=(const DiskImage &) = delete;

    // Why it could not be mounted (not root, no /dev/fuse, a tool missing, the tool's own words), for
    // QSKIP; empty when root() is the mounted file system.
    const QString &whyNot() const { return m_whyNot; }
    const QString &root() const { return m_mountPoint; }
    static QString name(Kind kind);

private:
    QString run(const QString &program, const QStringList &arguments, QString *output = nullptr);

    QTemporaryDir m_dir;
    QString m_mountPoint;
    QString m_loopDevice;
    QString m_whyNot;
    bool m_mounted = false;
};

} // namespace testsupport
