#pragma once

#include <QProcess>
#include <QString>

namespace testsupport
{

// Another program holding a folder's lock, as a second instance stopped in its save or any tool
// that locks the folder would: flock(1) on the folder, running until release(). It lets go by
// itself after 30 seconds, so that a save which waits without a bound still ends (and fails its
// test) instead of hanging the test run. asNobody: the user nobody holds it (the folder open to them).
// The locker: the process that takes the lock and that /proc/locks names. Exits: it ends at once, and
// the lock stays with the process that inherited its open folder. BecomesSetUidRoot: it then runs a
// set-user-ID root program (passwd, asking for the password), which keeps the lock.
enum class Locker { Stays, Exits, BecomesSetUidRoot };
class FolderLockHolder
{
public:
    explicit FolderLockHolder(const QString &folder, bool asNobody = false, Locker locker = Locker::Stays);
    ~FolderLockHolder();
    FolderLockHolder(const FolderLockHolder &) = delete;
    FolderLockHolder &operator=(const FolderLockHolder &) = delete;

    // True once the lock is taken.
    bool holds() const { return m_holds; }
    // Lets go of the lock and waits until it is free.
    void release();

private:
    QProcess m_process;
    bool m_holds = false;
};

// True when the process has the folder open: a save holds it open while it waits for the folder's
// lock and while it holds it.
bool processOpensFolder(qint64 pid, const QString &folder);

} // namespace testsupport
