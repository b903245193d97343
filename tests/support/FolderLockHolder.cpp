#include "tests/support/FolderLockHolder.h"

#include "tests/support/AnotherUser.h"

#include <QDir>
#include <QFileInfo>

namespace testsupport
{

FolderLockHolder::FolderLockHolder(const QString &folder, bool asNobody, bool lockerExits)
{
    // The shell says when flock has the lock; cat holds it until its input ends. Where the locker
    // exits, flock locks the shell's descriptor of the folder and ends, and cat inherits it.
    const QStringList command =
        lockerExits ? QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                  QStringLiteral("exec 3<\"$1\" && flock 3 && echo locked && exec timeout 30 cat >/dev/null"),
                                  QStringLiteral("sh"), folder}
                    : QStringList{QStringLiteral("flock"), folder, QStringLiteral("sh"), QStringLiteral("-c"),
                                  QStringLiteral("echo locked; exec timeout 30 cat >/dev/null")};
    if (asNobody)
        m_process.start(QStringLiteral("setpriv"), asNobodyArguments() + command);
    else
        m_process.start(command.first(), command.mid(1));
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

bool processOpensFolder(qint64 pid, const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == canonical)
            return true;
    }
    return false;
}

} // namespace testsupport
