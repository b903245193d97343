#pragma once

#include <QString>

#include <functional>

// Copies the source folder, with everything in it, into the destination folder (so that it
// arrives as destination/<source's name>; a name that is taken gets " (2)", " (3)", ...). The
// destination is reached as the kernel reaches a file it writes (WalkPath): another user's link in
// a shared sticky folder is not followed. When the destination is missing and cannot be created
// (one level, mode 0755 whatever the umask), or the way to it is refused, says so in a plain message
// box and copies nothing. The folder appears whole or not at all: false, with the reason in reason,
// when it could not be copied, and then no part of the copy is left. It takes regular files,
// folders, and links that lead to a regular file inside the source folder (copied as that file);
// anything else (a FIFO, a device, a link to one or out of the folder) is refused by name. What it
// copies keeps the source's read and execute bits and its owner's write, whatever the umask, and
// is never writable by group or others nor set-user-ID or set-group-ID.
bool CopyFolder(const QString &source, const QString &destination, QString *reason = nullptr);

// As CopyFolder where no folder of the source's name is in the destination, but under that very
// name (reached as the destination is, and refused when it is another user's link there, or no
// folder). Where one is, copies into it only what it lacks, folder by folder: nothing in it is
// removed, renamed or overwritten (a file that differs stays as it is, a link is neither entered
// nor written through). Each entry added arrives whole. When the copy fails, or accept (asked once
// the copy is in place) returns a refusal, every entry it added is removed again and reason gets
// the failure or the refusal.
bool CompleteFolder(const QString &source, const QString &destination, QString *reason = nullptr,
                    const std::function<QString()> &accept = {});

// Opens a file or program the desktop's way. "odbcad32.exe" starts a unixODBC data-source
// administrator where one is installed, otherwise opens the user's data-source file.
// Reports nothing when that fails.
void ShellOpen(const QString &name);

// The folder into which the shipped driver folder is copied: KOV_SYBASE_ROOT, a folder set by
// SetSybaseRoot, or "/opt".
QString SybaseRoot();
void SetSybaseRoot(const QString &folder); // empty restores the default
QString InstalledSybaseFolder();           // SybaseRoot()/Sybase
QString SybaseDriverLibrary();             // .../Sybase/ODBC/libtdsodbc.so
QString SybaseSetupLibrary();              // .../Sybase/ODBC/libtdsS.so
QString SybaseHelpFolder();                // .../Sybase/ODBC/help
// Why the driver library may not be used (registered, named by a data source, or taken for the
// installed one): "驱动程序 <path> 不能使用：" and PathTrustRefusal's reason, where a user other
// than root and this one could replace it or a folder on its way, or could put one there while it
// is missing. Empty otherwise.
QString SybaseDriverRefusal();
// Whether the driver library is installed: a regular file that the walk (WalkPath) reaches, where
// SybaseDriverRefusal has nothing against it.
bool SybaseDriverLibraryInstalled();
