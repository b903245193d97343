#pragma once

#include <QString>

// Copies the source folder, with everything in it, into the destination folder (so that it
// arrives as destination/<source's name>; a name that is taken gets " (2)", " (3)", ...). The
// destination is reached as the kernel reaches a file it writes (WalkPath): another user's link in
// a shared sticky folder is not followed. When the destination is missing and cannot be created
// (one level), or the way to it is refused, says so in a plain message box and copies nothing.
// The folder appears whole or not at all: false, with the system's reason in reason, when it could
// not be copied, and then no part of the copy is left. What it copies has the source's permission
// bits, whatever the umask.
bool CopyFolder(const QString &source, const QString &destination, QString *reason = nullptr);

// As CopyFolder where no folder of the source's name is in the destination (that name is reached
// as the destination is, and refused when it is another user's link there). Where one is, copies
// into it only what it lacks, folder by folder: nothing in it is removed, renamed or overwritten (a
// file that differs stays as it is, a link is neither entered nor written through). Each entry added
// arrives whole; when the copy fails, every entry it added is removed again.
bool CompleteFolder(const QString &source, const QString &destination, QString *reason = nullptr);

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
// Whether the driver library is installed: a regular file that the walk (WalkPath) reaches, so that a
// library behind another user's link in a shared folder never counts as the installed one.
bool SybaseDriverLibraryInstalled();
// Why the installed driver folder is another user's to change, so that no driver in it may be
// registered: it lies behind another user's link in a shared sticky folder, or it is another user's
// folder in such a folder (a root such as /tmp) who is not that folder's owner, or it is missing from
// such a folder (anyone may make it later). Empty otherwise.
QString SybaseDriverFolderRefusal();
