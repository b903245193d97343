#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

// The file a path names once every symbolic link on the way is followed (also a link whose
// target does not exist yet); the path itself when it is no link. A link that the kernel's
// protection of shared folders would not let this user follow (another user's link in a sticky,
// world-writable folder such as /tmp, unless the folder's owner made it) is not followed: the path
// ends there.
QString ResolvedFilePath(const QString &path);

// Held while a file is read, changed and replaced, so that another instance of the program saving
// the same file waits until this one has replaced it and then reads what it wrote: two saves at
// once both land. The lock is on the folder that holds the file (symbolic links followed), because
// the replacement swaps the file itself for a new one. Within one process a folder's lock is taken
// once and shared, so ReplaceFileContents takes it again under a caller that holds it.
// A lock held by another process is waited for about ten seconds, the event loop running between
// tries (the window paints, the user's clicks and keys are kept out, a signal to end is heard);
// then, or at once when the application quits meanwhile, the constructor throws FileError saying
// that another program is saving in that folder, and the caller writes nothing. A folder that
// cannot be opened for reading cannot be locked: FileError says it must be readable. Where the
// folder is missing the save goes ahead unlocked and fails with the system's reason.
class ReplaceLock
{
public:
    explicit ReplaceLock(const QString &path);
    ~ReplaceLock();
    ReplaceLock(const ReplaceLock &) = delete;
    ReplaceLock &operator=(const ReplaceLock &) = delete;

    bool held() const { return !m_folder.isEmpty(); }

private:
    QByteArray m_folder;
};

// Replaces a file's contents as a whole or not at all: the data go to a new file beside the real
// target (symbolic links followed as ResolvedFilePath does; a link it does not follow is refused and
// nothing is written), are flushed to disk, and the new file is then moved over the old one. The new file has
// a short name of its own (".kovsave-<tag>-XXXXXX", the tag derived from the target's name), so that a target
// whose name is as long as the system allows can be replaced too, and so that what a save killed before its
// rename left behind is known for the target's and removed by its next save (under the lock, so never another
// instance's file still being written). A file that existed keeps its permission, and its owner and group as
// far as this user may set them; a file that did not exist gets modeIfNew when given, otherwise the usual
// permission under the process's umask. Throws FileError naming the file and the system's reason ("No space
// left on device", ...); the old file is then as it was.
void ReplaceFileContents(const QString &path, const QByteArray &data,
                         std::optional<mode_t> modeIfNew = std::nullopt);

// For tests only: called with the target's path after the new file is written and before it is
// moved into place, the moment at which another instance's save or a kill matters.
void SetBeforeReplaceHookForTests(std::function<void(const QString &target)> hook);
