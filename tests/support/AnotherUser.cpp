#include "tests/support/AnotherUser.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <unistd.h>

namespace testsupport
{

QString whyNobodyCannotRun()
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can act as the user nobody");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv is not installed");
    return QString();
}

QString whyNobodyCannotRunThisExecutable()
{
    if (const QString why = whyNobodyCannotRun(); !why.isEmpty())
        return why;
    int exitCode = -1;
    runAsNobody({QStringLiteral("test"), QStringLiteral("-x"), QCoreApplication::applicationFilePath()}, &exitCode);
    return exitCode == 0 ? QString()
                         : QStringLiteral("the user nobody cannot run the test executable (a folder on its path is closed to others)");
}

QStringList asNobodyArguments()
{
    const QString id = QString::number(kNobody);
    return {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
            QStringLiteral("--clear-groups"), QStringLiteral("--")};
}

QByteArray runAsNobody(const QStringList &command, int *exitCode)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("setpriv"), asNobodyArguments() + command);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}

} // namespace testsupport
