#include "tests/support/FolderLockHolder.h"

#include "tests/support/AnotherUser.h"

#include <QDir>
#include <QFileInfo>

namespace testsupport
{

FolderLockHolder::FolderLockHolder(const QString &path, bool asNobody, Locker locker)
{
    // The shell says when flock has the lock; cat holds it until its input ends. Where the locker
    // exits, flock locks the shell's descriptor of the folder and ends, and cat inherits it. passwd
    // waits for its input as cat does, ended by the alarm it inherits; its question says it runs.
    QStringList command;
    switch (locker) {
    case Locker::Stays:
        command = {QStringLiteral("flock"), path, QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("echo locked; exec timeout 600 cat >/dev/null")};
        break;
    case Locker::Exits:
        command = {QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("exec 3<\"$1\" && flock 3 && echo locked && exec timeout 600 cat >/dev/null"),
                   QStringLiteral("sh"), path};
        break;
    case Locker::BecomesSetUidRoot:
        command = {QStringLiteral("perl"), QStringLiteral("-e"),
                   QStringLiteral("BEGIN { $^F = 255 } use Fcntl ':flock'; open(my $d, '<', $ARGV[0]) or die; "
                                  "flock($d, LOCK_EX) or die; alarm 600; "
                                  "exec '/usr/bin/passwd' or die"),
                   path};
        break;
    case Locker::ReadRecordLock:
    case Locker::WriteRecordLock: {
        // struct flock on x86_64 and aarch64: two shorts, padding, two offsets, a pid, padding.
        const bool write = locker == Locker::WriteRecordLock;
        command = {QStringLiteral("perl"), QStringLiteral("-e"),
                   QStringLiteral("use Fcntl; open(my $f, '%1', $ARGV[0]) or die; "
                                  "my $l = pack('ssx4qqix4', %2, 0, 0, 0, 0); fcntl($f, F_SETLK, $l) or die \"$!\"; "
                                  "$| = 1; print \"locked\\n\"; alarm 600; <STDIN>")
                       .arg(write ? QStringLiteral("+<") : QStringLiteral("<"),
                            write ? QStringLiteral("F_WRLCK") : QStringLiteral("F_RDLCK")),
                   path};
        break;
    }
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels); // passwd asks on its standard error
    if (asNobody)
        m_process.start(QStringLiteral("setpriv"), asNobodyArguments() + command);
    else
        m_process.start(command.first(), command.mid(1));
    QByteArray said;
    const QByteArray sign = locker == Locker::BecomesSetUidRoot ? "password:" : "locked";
    while (!said.contains(sign) && m_process.waitForReadyRead(10000))
        said += m_process.readAllStandardOutput();
    m_holds = said.contains(sign);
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
