/*
 * Lists the processes, other than this one, whose command line contains the folder's encoded path,
 * by scanning /proc. Zombies are left out.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace testsupport
{

QList<qint64> processesNaming(const QString &folder)
{
    QList<qint64> found;
    const QByteArray needle = QFile::encodeName(folder);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        // Entries of /proc that are not numbers are skipped. A process that exits during the scan
        // fails to open its cmdline and is skipped too.
        if (!number || id == ::getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            // A zombie waiting for its new parent to reap it is gone already.
            if (stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z "))
                found << id;
        }
    }
    return found;
}

} // namespace testsupport
