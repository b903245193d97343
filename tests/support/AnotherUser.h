#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QProcess;

namespace testsupport
{

// The user the tests act as when a fault needs a second user: nobody, with its group nogroup.
constexpr unsigned kNobody = 65534;
// A second test user, with a group of the same number; neither needs an entry in the password file.
constexpr unsigned kColleague = 65533;
// A group that the saver and the colleague share, as the users of a department share do.
constexpr unsigned kSharedGroup = 65530;

// A user the tests act as, by number: its user, its group and its other groups.
struct TestUser {
    unsigned uid = kNobody;
    unsigned gid = kNobody;
    QList<unsigned> groups;
};

// nobody alone, in no other group.
TestUser nobodyAlone();
// The user who saves (nobody) and the colleague, both also in kSharedGroup.
TestUser saver();
TestUser colleague();

// Why this machine cannot run a program as nobody; empty when it can.
QString whyNobodyCannotRun();
// As whyNobodyCannotRun, and also when nobody cannot start the running test executable (a folder on
// its path closed to others): tests that rerun themselves as nobody skip then.
QString whyNobodyCannotRunThisExecutable();
// The arguments of setpriv that run the command following them as the user.
QStringList asUserArguments(const TestUser &user);
// The arguments of setpriv that run the command following them as nobody, without other groups.
QStringList asNobodyArguments();
// Runs the command as the user and returns what it said (standard output and error); exitCode gets
// -1 when it did not end normally.
QByteArray runAs(const TestUser &user, const QStringList &command, int *exitCode = nullptr);
// Runs the command as nobody without other groups, as runAs.
QByteArray runAsNobody(const QStringList &command, int *exitCode = nullptr);
// Starts the command as the user in process (its output merged, in the C.UTF-8 locale), for a
// test that talks to it while it runs.
void startAs(QProcess &process, const TestUser &user, const QStringList &command);

} // namespace testsupport
