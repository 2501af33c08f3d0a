#pragma once

#include "platform/fileid.h"

#include <QByteArray>
#include <QIcon>
#include <QString>
#include <QUrl>

namespace platform {

// What the desktop offers to open things with: the user's browser, file manager and text
// editor, reached through xdg-open. Each takes its argument whole; nothing goes through a
// shell. A failure is quiet (false), as the desktop's own launcher is.
bool openUrl(const QString& url);
bool openFolder(const QString& path);
bool openTextFile(const QString& path);
// A folder named by the file system's own bytes (a name need not be valid text).
bool openNativeFolder(const QByteArray& native);

// The file URL of a path given as the file system's bytes; every byte is kept.
QUrl nativeFileUrl(const QByteArray& native);

// The picture the desktop's icon theme gives a file: the executable's for a file that may be
// run, its type's for any other. Null when there is no such file.
QIcon nativeFileIcon(const QByteArray& native);

// Moves a file (named by its bytes) to the user's trash, in the freedesktop layout: the home
// trash ($XDG_DATA_HOME/Trash, made with mode 0700 when missing) for a file on the home's file
// system, otherwise ".Trash/$uid" or ".Trash-$uid" in the top folder of the file's own file
// system. False, with the reason in the user's words, when it cannot be done; the file is then
// where it was. The entry at the path is moved as it is: a link is never followed.
bool moveToTrash(const QByteArray& native, QString& reason);
// The same, only when the entry at the path is the regular file `file`, as it is at the
// moment of the move; otherwise nothing moves and the reason says the file has changed.
bool moveToTrash(const QByteArray& native, const FileId& file, QString& reason);
// Why a move to the trash failed with the error `err` (an errno), in the user's words.
QString trashFailureReason(int err);
// Whether the entry at the path is the regular file `file` (a link is not followed); when not,
// the reason as the trash would give it. A null `file` is no file on disk.
bool isFile(const QByteArray& native, const FileId& file, QString& reason);

}  // namespace platform
