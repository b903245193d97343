/*
 * Mounts the forgetfulfs helper on a fresh temporary folder and talks to it through its standard
 * input and merged output. The constructor checks each precondition in turn, keeps the reason for
 * the first one that fails in m_whyNot, then starts the helper on a source folder and a mount
 * folder and waits for its "mounted" line. forget() writes a command and waits for the helper's
 * reply. The destructor unmounts, and kills the helper only if it does not exit within ten
 * seconds.
 */
#include "tests/support/ForgetfulMount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

ForgetfulMount::ForgetfulMount()
{
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/forgetfulfs");
    if (::geteuid() != 0) {
        m_whyNot = QStringLiteral("only root can mount a FUSE file system for other users");
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_whyNot = QStringLiteral("no /dev/fuse");
        return;
    }
    if (!QFileInfo(helper).isExecutable()) {
        m_whyNot = QStringLiteral("the test helper forgetfulfs was not built (libfuse3-dev missing?)");
        return;
    }
    // 0755 lets other users pass through the temporary folder to the mount point. The 0777 source
    // below is what the mount shows them.
    if (!m_dir.isValid() || ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) != 0) {
        m_whyNot = QStringLiteral("no temporary folder that others may enter");
        return;
    }
    const QString base = QFileInfo(m_dir.path()).canonicalFilePath();
    const QString source = base + QStringLiteral("/source");
    m_mountPoint = base + QStringLiteral("/mounted");
    if (!QDir().mkdir(source) || !QDir().mkdir(m_mountPoint) ||
        ::chmod(QFile::encodeName(source).constData(), 0777) != 0) {
        m_whyNot = QStringLiteral("cannot make the folders to mount");
        return;
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(helper, {source, m_mountPoint});
    if (!waitFor("mounted\n")) {
        m_whyNot = QStringLiteral("forgetfulfs did not mount: %1").arg(QString::fromLocal8Bit(m_said));
        // A mount the helper may have made before failing is detached lazily, which does not wait
        // for files still open on it.
        m_process.kill();
        m_process.waitForFinished(10000);
        ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }
}

ForgetfulMount::~ForgetfulMount()
{
    // There is nothing to undo when the helper never started or has already exited, for example
    // after a failed constructor.
    if (m_process.state() == QProcess::NotRunning)
        return;
    const QByteArray point = QFile::encodeName(m_mountPoint);
    // A plain unmount fails while files on the mount are busy, and the lazy detach then removes it
    // from the tree anyway. Either way the helper should exit by itself.
    if (::umount2(point.constData(), 0) != 0)
        ::umount2(point.constData(), MNT_DETACH);
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool ForgetfulMount::waitFor(const QByteArray &line)
{
    while (!m_said.contains(line)) {
        if (!m_process.waitForReadyRead(10000))
            return false;
        m_said += m_process.readAll();
    }
    // Everything up to and including the line is consumed, so waiting again for the same line
    // needs a new one. Each read waits at most ten seconds.
    m_said.remove(0, m_said.indexOf(line) + line.size());
    return true;
}

bool ForgetfulMount::forget()
{
    return m_process.write("forget\n") > 0 && waitFor("forgot\n");
}

} // namespace testsupport
