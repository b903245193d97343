#pragma once

#include <QtGlobal>

#include <sys/types.h>

// One file or folder, told apart from any other that is or was under its name.
struct EntryIdentity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    // The birth, where the file system keeps it: ext4 gives a freed inode number to the next new
    // file at once, so the number alone does not tell that file from the one that had it.
    bool hasBirth = false;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;
    // FUSE file systems hand out a new inode number once the kernel forgets the inode: there an
    // unchanged entry (its size, its times, which a user cannot set back, its owner and mode) is the
    // same one under a new number.
    bool numbersKept = true;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    quint32 modifiedNanoseconds = 0;
    qint64 changedSeconds = 0;
    quint32 changedNanoseconds = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;

    // The same file (or folder), whatever was written into it since.
    bool sameAs(const EntryIdentity &other) const;
    // The same file with the same contents: written into by no one since (its size and modification
    // time), so that a save of what was read from it loses no other program's save.
    bool sameContentsAs(const EntryIdentity &other) const;
    // The same folder: entries made in it change its times, so on FUSE, where its number may change,
    // only its file system, owner and mode can be compared.
    bool sameFolderAs(const EntryIdentity &other) const;
};

// The file a save is about, present or not, and the real folder that holds its name: a file that
// is not there yet is known by its folder, so that its save lands there or nowhere.
struct FileIdentity {
    bool existed = false;
    EntryIdentity file;
    EntryIdentity folder;

    // The same file in the same folder, or the same free name in the same folder.
    bool sameAs(const FileIdentity &other) const;
};

// The identity of the entry name of dir (never following a link), or of dir itself where name is
// empty; present is false when there is none.
EntryIdentity IdentityAt(int dir, const char *name);
