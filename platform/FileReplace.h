#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// The file a path names once every symbolic link on the way is followed (also a link whose
// target does not exist yet); the path itself when it is no link.
QString ResolvedFilePath(const QString &path);

// Replaces a file's contents as a whole or not at all: the data go to a new file beside the real
// target (symbolic links followed), are flushed to disk, and the new file is then moved over the
// old one. mode, when given, is the new file's permission; otherwise the old file's is kept, and a
// new file gets the usual permission under the process's umask. Throws FileError naming the file
// and the system's reason ("No space left on device", ...); the old file is then as it was.
void ReplaceFileContents(const QString &path, const QByteArray &data,
                         std::optional<mode_t> mode = std::nullopt);
