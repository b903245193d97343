#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport
{

// The user the tests act as when a fault needs a second user: nobody, with its group nogroup.
constexpr unsigned kNobody = 65534;

// Why this machine cannot run a program as nobody; empty when it can.
QString whyNobodyCannotRun();
// As whyNobodyCannotRun, and also when nobody cannot start the running test executable (a folder on
// its path closed to others): tests that rerun themselves as nobody skip then.
QString whyNobodyCannotRunThisExecutable();
// The arguments of setpriv that run the command following them as nobody, without other groups.
QStringList asNobodyArguments();
// Runs the command as nobody and returns what it said; exitCode gets -1 when it did not end normally.
QByteArray runAsNobody(const QStringList &command, int *exitCode = nullptr);

} // namespace testsupport
