#pragma once

#include <QProcess>
#include <QString>

namespace testsupport
{

// Another program holding a lock on a file or folder, as a second instance stopped in its save (on
// its lock file, ReplaceLockFileForTests) or any tool would: flock(1) on the path, running until
// release(), or when the test ends. It lets go by itself after ten minutes, so that a save which
// waits without a bound still ends (and fails its test) instead of hanging the test run; a shorter
// bound ran out before the program under test even got to its save on a busy machine. asNobody: the user nobody holds it (the
// path open to them). The locker: the process that takes the lock. Exits: it ends at once, and the
// lock stays with the process that inherited its open descriptor. BecomesSetUidRoot: it then runs a
// set-user-ID root program (passwd, asking for the password), which keeps the lock. ReadRecordLock:
// a read record lock (F_RDLCK, as any reader of a file may take) on the whole file instead of flock;
// WriteRecordLock: a write record lock, as a program writing into the file holds.
enum class Locker { Stays, Exits, BecomesSetUidRoot, ReadRecordLock, WriteRecordLock };
class FolderLockHolder
{
public:
    explicit FolderLockHolder(const QString &path, bool asNobody = false, Locker locker = Locker::Stays);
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

// True when the process has the folder open: a save holds this user's lock folder open while it
// waits for its lock and while it holds it.
bool processOpensFolder(qint64 pid, const QString &folder);

} // namespace testsupport
