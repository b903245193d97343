/*
 * Makes, formats and mounts a small FUSE disk image for tests, and reports why when it cannot. The
 * constructor checks for root and /dev/fuse and prepares a temporary folder that others may enter.
 * It then runs the external tools one after another through run(), each only while m_whyNot is
 * still empty, so m_whyNot ends up holding the first failure. The destructor unmounts the image
 * and releases any loop device. Its body runs before the temporary folder member is destroyed, so
 * the file system is gone before that folder is removed.
 */
#include "tests/support/DiskImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

QString DiskImage::name(Kind kind)
{
    return kind == Kind::Ntfs ? QStringLiteral("ntfs-3g") : QStringLiteral("exfat-fuse");
}

// Runs a tool to its end; returns why it failed, or an empty string.
QString DiskImage::run(const QString &program, const QStringList &arguments, QString *output)
{
    // Root's tools often live in /usr/sbin or /sbin, which PATH may lack, so those folders are
    // searched second.
    QString tool = QStandardPaths::findExecutable(program);
    if (tool.isEmpty())
        tool =
            QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (tool.isEmpty())
        return QStringLiteral("%1 is not installed (scripts/install-deps brings it)").arg(program);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    const bool ended = process.waitForFinished(60000);
    const QString said = QString::fromLocal8Bit(process.readAll()).trimmed();
    // losetup --show prints the loop device it took, so its trimmed output becomes m_loopDevice.
    if (output)
        *output = said;
    if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, said);
    return QString();
}

DiskImage::DiskImage(Kind kind)
{
    if (::geteuid() != 0) {
        m_whyNot = QStringLiteral("only root can mount a disk image");
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_whyNot = QStringLiteral("no /dev/fuse to mount %1 with").arg(name(kind));
        return;
    }
    // 0755 lets the other test users reach the mount point below this folder.
    if (!m_dir.isValid() || ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) != 0) {
        m_whyNot = QStringLiteral("no temporary folder that others may enter");
        return;
    }
    // The path with symbolic links resolved, so root() matches the paths the kernel and the tools
    // report.
    const QString base = QFileInfo(m_dir.path()).canonicalFilePath();
    const QString image = base + QStringLiteral("/disk.img");
    m_mountPoint = base + QStringLiteral("/disk");
    if (!QDir().mkdir(m_mountPoint)) {
        m_whyNot = QStringLiteral("cannot make the mount point");
        return;
    }
    // Sparse: 16 MB of which only what the format writes takes room.
    m_whyNot = run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("16M"), image});
    if (kind == Kind::Ntfs) {
        if (m_whyNot.isEmpty())
            m_whyNot = run(QStringLiteral("mkntfs"), {QStringLiteral("-Q"), QStringLiteral("-F"), image});
        if (m_whyNot.isEmpty())
            m_whyNot = run(QStringLiteral("ntfs-3g"), {image, m_mountPoint});
    } else {
        if (m_whyNot.isEmpty())
            m_whyNot = run(QStringLiteral("mkfs.exfat"), {image});
        // exfat-fuse wants a block device.
        if (m_whyNot.isEmpty())
            m_whyNot = run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image},
                           &m_loopDevice);
        if (m_whyNot.isEmpty())
            m_whyNot = run(QStringLiteral("mount.exfat-fuse"), {m_loopDevice, m_mountPoint});
    }
    m_mounted = m_whyNot.isEmpty();
}

DiskImage::~DiskImage()
{
    // If a plain unmount fails, as when the mount is busy, a lazy detach still takes it out of the
    // tree.
    if (m_mounted && ::umount2(QFile::encodeName(m_mountPoint).constData(), 0) != 0)
        ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    // Cleared once the driver, which ends on its own after the unmount, lets go of the device.
    if (!m_loopDevice.isEmpty())
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loopDevice});
}

} // namespace testsupport
