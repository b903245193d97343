#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

// Held while a file is read, changed and replaced, so that another instance of the program saving
// the same file waits until this one has replaced it and then reads what it wrote: two saves at
// once both land. The lock is on the real folder that holds the file, reached as WalkPath reaches
// it, because the replacement swaps the file itself for a new one. Within one process a folder's
// lock is taken once and shared (whatever path led to it), so ReplaceFileContents takes it again
// under a caller that holds it.
// A lock held by another process is waited for about ten seconds, the event loop running between
// tries (the window paints, the user's clicks and keys are kept out, a signal to end is heard);
// then, or at once when the application quits meanwhile, the constructor throws FileError saying
// that another program is saving in that folder, and the caller writes nothing. A folder that
// cannot be opened for reading cannot be locked: FileError says it must be readable. Where the
// walk does not reach the folder (missing, or a link it may not follow) nothing is locked and the
// save fails with the reason.
class ReplaceLock
{
public:
    // The folder that holds the file the path leads to, walked as WalkPath walks; a path the walk
    // refuses is not locked (its save is refused with the reason).
    explicit ReplaceLock(const QString &path);
    // A folder already reached, opened for reading; shownFolder and path name it in messages.
    ReplaceLock(int folder, const QString &shownFolder, const QString &path);
    ~ReplaceLock();
    ReplaceLock(const ReplaceLock &) = delete;
    ReplaceLock &operator=(const ReplaceLock &) = delete;

    bool held() const { return m_held; }

private:
    void take(int folder, const QString &shownFolder, const QString &path);

    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_held = false;
};

// Replaces a file's contents as a whole or not at all: the data go to a new file beside the real
// target (the path walked as WalkPath walks it; a link it does not follow is refused and nothing is
// written), are flushed to disk, and the new file is then moved over the old one. From the walk on,
// everything is done on the real folder's descriptor, never by the path again. The new file has
// a short name of its own (".kovsave-<tag>-XXXXXX", the tag derived from the target's name), so that a target
// whose name is as long as the system allows can be replaced too, and so that what a save killed before its
// rename left behind is known for the target's and removed by its next save (under the lock, so never another
// instance's file still being written). A file that existed keeps its permission, its access ACL (and gains
// none it did not have), its other extended attributes as far as this user may set them, and its owner and
// group as far as this user may set them; where its ACL cannot be carried over the save is refused. A file
// that did not exist is created as any new file in its folder is (umask or the folder's default ACL), with
// modeIfNew when given, otherwise 0666. Refused, nothing written: what CheckReplaceable refuses. Throws
// FileError naming the file and the reason ("No space left on device", ...); the old file is then as it was.
//
// readFrom, when given, is the file the data were made from (as ReadThroughWalk found it): the save is
// refused when the file there now is another one, so that what was read from one file never lands in
// another put in its place. A file that appears under the name while the save writes is never replaced.
// Returns the file now there.
struct FileIdentity {
    bool existed = false;
    dev_t device = 0;
    ino_t inode = 0;
    // The file's birth where the file system keeps it: a freed inode number is given to the next new
    // file at once, so the number alone does not tell that file from the one that had it.
    bool hasBirth = false;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;

    bool sameAs(const FileIdentity &other) const;
};
FileIdentity ReplaceFileContents(const QString &path, const QByteArray &data,
                                 std::optional<mode_t> modeIfNew = std::nullopt,
                                 const std::optional<FileIdentity> &readFrom = std::nullopt);

// Opens the file a path leads to for reading, walked as a save walks it (WalkPath), without blocking
// and never a FIFO, device or socket. Returns the descriptor, or -1 when there is no file that can be
// reached (missing, a folder on the way missing or closed, a loop: identity.existed is false, refusal
// empty, as for a missing file) or it is refused (another user's link in a shared folder, no regular
// file, ...: refusal gets the reason, in words to follow "无法读取文件 <path>：").
int ReadThroughWalk(const QString &path, FileIdentity &identity, QString &refusal);

// What ReplaceFileContents(path) would refuse before writing, checked without writing or locking
// anything: a link the walk may not follow, too many links, a missing folder, a target that is a
// folder or no regular file, another user's file in a sticky world-writable folder that is not the
// folder owner's (fs.protected_regular, root included), a file this user may not write, a folder
// that cannot be read (no lock can be taken) or written. Throws FileError with the message the save
// would give; returns the file there (existed false where there is none), to be passed to the save
// as readFrom so that it replaces that very file, or fills the free name, and nothing put there since.
// With agreed, another file there than that one is refused too.
FileIdentity CheckReplaceable(const QString &path, const std::optional<FileIdentity> &agreed = std::nullopt);

// For tests only: called with the target's path after the new file is written and before it is
// moved into place, the moment at which another instance's save or a kill matters.
void SetBeforeReplaceHookForTests(std::function<void(const QString &target)> hook);
