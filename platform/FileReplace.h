#pragma once

#include "platform/FileIdentity.h"
#include "platform/ReplaceLock.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

// Saves a file's contents, reached as the kernel reaches the path (WalkPath: a link it does not
// follow is refused and nothing is written); from the walk on everything is done on the real
// folder's descriptor, never by the path again. Under this user's lock of the file (ReplaceLock).
//
// A file that exists is replaced as a whole where the replacement can be exactly what the file was:
// the data go to a new file beside it (".kovsave-<tag>-XXXXXX", short whatever the target's name,
// the tag the target's, so that what a save killed before its rename left is known and removed by
// the next save), flushed, given the old file's owner, group, permission, ACL and attributes
// (MakeLikeOldFile), and swapped in for the very file checked; the swap is undone where what it
// took out is another file. That needs the folder writable, the old file with a single link, the
// kernel's leave to rename over it (in a sticky folder: the file or the folder is this user's, or
// the user is root), and every attribute settable. Otherwise the data are written into the file
// itself, as cp does: the very file checked, opened through the folder without following a link,
// its new length reserved first where the file system can (a full disk then refuses before a byte
// changes), under a write lock on the file (waited for as ReplaceLock waits), written from the start,
// cut to length and flushed. Its owner, group, mode, ACL, attributes and other links are then its
// own; a save killed meanwhile leaves it part written, as cp would.
// A file that does not exist is made as any new file in its folder (the umask or the folder's
// default ACL; modeIfNew when given, otherwise 0666): its name is reserved first (O_CREAT|O_EXCL,
// so that a file put there meanwhile is never replaced), the data are written beside it and moved
// over the reservation once it is still the same empty file; a failed save removes it.
// Refused, nothing written: what CheckReplaceable refuses. Throws FileError naming the file and the
// cause in the program's words, with the system's reason.
//
// readFrom, when given, is the file the data were made from (ReadThroughWalk) or the user agreed to
// (CheckReplaceable): the save is refused when the file there now, or the folder of a file that was
// not there, is another one, so that what was read from one file never lands in another put in its
// place. Returns the file now there.
FileIdentity ReplaceFileContents(const QString &path, const QByteArray &data,
                                 std::optional<mode_t> modeIfNew = std::nullopt,
                                 const std::optional<FileIdentity> &readFrom = std::nullopt);

// Opens the file a path leads to for reading, walked as a save walks it (WalkPath), without blocking
// and never a FIFO, device or socket. Returns the descriptor, or -1 when there is no file that can be
// reached (missing, a folder on the way missing or closed, a loop: identity.existed is false, refusal
// empty, as for a missing file) or it is refused (another user's link in a shared folder, no regular
// file, ...: refusal gets the reason, in words to follow "无法读取文件 <path>："). identity gets the file
// and the folder reached, for the save.
int ReadThroughWalk(const QString &path, FileIdentity &identity, QString &refusal);

// What ReplaceFileContents(path) would refuse before writing, checked without locking or changing
// anything: a link the walk may not follow, too many links, a missing folder, a target that is a
// folder or no regular file, another user's file in a sticky world-writable folder that is not the
// folder owner's (fs.protected_regular, root included), a file this user may not write, a missing
// file in a folder this user may not write or under a name the file system does not take (tried by
// making an empty file under it and removing it at once). Throws FileError with the message the save would give;
// returns the file there (existed false where there is none) and its folder, to be passed to the
// save as readFrom so that it replaces that very file, or fills the free name in that very folder.
// With agreed, another file or folder there than that one is refused too.
FileIdentity CheckReplaceable(const QString &path, const std::optional<FileIdentity> &agreed = std::nullopt);

// For tests only: called with the target's path after the new data are written beside it and before
// they are moved into place (or, written in place, before the file is written), the moment at which
// another instance's save or a kill matters.
void SetBeforeReplaceHookForTests(std::function<void(const QString &target)> hook);
