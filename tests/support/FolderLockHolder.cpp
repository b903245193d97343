#include "tests/support/FolderLockHolder.h"

namespace testsupport
{

FolderLockHolder::FolderLockHolder(const QString &folder)
{
    // The shell says when flock has the lock; cat holds it until its input ends.
    m_process.start(QStringLiteral("flock"), {folder, QStringLiteral("sh"), QStringLiteral("-c"),
                                              QStringLiteral("echo locked; exec timeout 30 cat >/dev/null")});
    QByteArray said;
    while (!said.contains("locked") && m_process.waitForReadyRead(10000))
        said += m_process.readAllStandardOutput();
    m_holds = said.contains("locked");
}

FolderLockHolder::~FolderLockHolder()
{
    release();
}

void FolderLockHolder::release()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    m_holds = false;
}

} // namespace testsupport
