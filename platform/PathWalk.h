#pragma once

#include "platform/Descriptor.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <sys/stat.h>

// Where a path leads, found as the kernel finds it when it opens the path to write: one name at a
// time from "/" (or the working folder), ".." to the real parent of the folder reached, each
// symbolic link read and its target walked in its place (from "/" or from the folder holding the
// link), the last name's link followed too. Every link on the way is followed only where the
// kernel's protection of shared folders (fs.protected_symlinks, off on some machines) would let
// this user follow it: the link is the user's own, or the folder holding it is not both sticky and
// world-writable, or that folder's owner made the link. A walk of more than 40 links stops, as the
// kernel's does.
//
// What the walk reached is a descriptor of the real folder and a name in it, so that whatever is
// done next is done there (openat, fstatat, renameat) and never by the path again: nothing renamed
// or linked meanwhile can send it elsewhere.
struct WalkedPath {
    Descriptor folder;  // the real folder holding the last name (O_PATH: for *at calls and fstat)
    QByteArray name;    // the last name: absent, or anything but a link; "." or ".." when the path names a folder
    QString folderPath; // the folder's real path, for messages only
    // Why the walk stopped short (a link it may not follow, too many links, a missing folder on the
    // way, a name that is no folder), in words to follow "无法写入文件 <path>：" or "无法读取文件 <path>：";
    // empty when it reached the name.
    QString refusal;
    int error = 0; // the system's error behind the refusal; 0 where a link was not followed

    explicit operator bool() const { return refusal.isEmpty(); }
    // folderPath with the name, for messages.
    QString shownPath() const;
    // The folder reopened for reading (listing, locking, syncing); -1 with errno set when it cannot be.
    Descriptor openFolder() const;
};

WalkedPath WalkPath(const QString &path);

// A sticky folder that every user may write in, such as /tmp.
bool IsSharedFolder(const struct stat &folder);
// As the kernel's fs.protected_regular sees it: an entry of such a folder that belongs to another
// user who is not the folder's owner, and so is theirs to change at any time.
bool IsOthersInSharedFolder(const struct stat &folder, const struct stat &entry);

// The pieces of a walk, for walks that must see every step (PathTrustRefusal).
namespace pathwalk
{
// Puts the names of path in front of rest; a path ending in "/" ends in ".".
void prependNames(std::deque<QByteArray> &rest, const QByteArray &path);
// The target of the link name in dir (sizeHint: its size as lstat gave it); empty with errno set.
QByteArray readLink(int dir, const QByteArray &name, qint64 sizeHint);
// The real path of a folder given by its names from "/".
QString joined(const QList<QByteArray> &names);
} // namespace pathwalk
