/*
 * Runs commands as another user for tests by handing them to setpriv with that user's numbers and
 * groups. The three TestUser makers fix who acts, and asUserArguments turns a TestUser into
 * setpriv's options. startAs launches the command with an adjusted environment, and runAs waits
 * for it and collects its merged output. The whyNobody checks give a skip reason before a test
 * relies on any of this.
 */
#include "tests/support/AnotherUser.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <unistd.h>

namespace testsupport
{

TestUser nobodyAlone()
{
    return TestUser{kNobody, kNobody, {}};
}

TestUser saver()
{
    return TestUser{kNobody, kNobody, {kSharedGroup}};
}

TestUser colleague()
{
    return TestUser{kColleague, kColleague, {kSharedGroup}};
}

QString whyNobodyCannotRun()
{
    // Changing the real user and group takes root, so setpriv fails for anyone else.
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
    // test -x succeeds only when nobody may execute the file, which needs search permission on
    // every folder above it.
    runAsNobody({QStringLiteral("test"), QStringLiteral("-x"), QCoreApplication::applicationFilePath()},
                &exitCode);
    return exitCode == 0 ? QString()
                         : QStringLiteral("the user nobody cannot run the test executable (a folder on its "
                                          "path is closed to others)");
}

QStringList asUserArguments(const TestUser &user)
{
    QStringList groups;
    for (const unsigned group : user.groups)
        groups.append(QString::number(group));
    // An empty list clears every supplementary group rather than keeping the caller's. For saver()
    // this gives --reuid=65534 --regid=65534 --groups=65530 --, where the last option marks where
    // the command begins.
    return {QStringLiteral("--reuid=%1").arg(user.uid), QStringLiteral("--regid=%1").arg(user.gid),
            groups.isEmpty() ? QStringLiteral("--clear-groups")
                             : QStringLiteral("--groups=") + groups.join(QLatin1Char(',')),
            QStringLiteral("--")};
}

QStringList asNobodyArguments()
{
    return asUserArguments(nobodyAlone());
}

void startAs(QProcess &process, const TestUser &user, const QStringList &command)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The running user's own folder, which the other user may not use.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("setpriv"), asUserArguments(user) + command);
}

QByteArray runAs(const TestUser &user, const QStringList &command, int *exitCode)
{
    QProcess process;
    startAs(process, user, command);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}

QByteArray runAsNobody(const QStringList &command, int *exitCode)
{
    return runAs(nobodyAlone(), command, exitCode);
}

} // namespace testsupport
