#pragma once

#include <sys/stat.h>

// Makes a new file what the old one (old, at oldPath: a path that names exactly that file, such as
// /proc/self/fd/N of a descriptor of it) was beyond its bytes: its owner and group, its permission,
// its access ACL exactly (none where it had none, though the folder's default ACL gave the new file
// one) and its user.* and security.* extended attributes. Only what differs is set, so a file
// system that refuses every change (FAT, NTFS and exFAT mounted with default options) refuses
// nothing that is already so. False, with errno set, where something the new file needs is refused:
// then the new file cannot stand in for the old one.
bool MakeLikeOldFile(int newFile, const char *oldPath, const struct stat &old);
