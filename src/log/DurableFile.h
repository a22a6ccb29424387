#pragma once
// Files that must survive a crash or a power cut: written, flushed to the disk and
// only then put in place. Everything created here leaves the "other" permission
// bits clear (folders 0770, files 0660): it holds patient data.
#include <QByteArray>
#include <QString>

namespace morvane {

// Creates the folder (and missing parents) with mode 0770, keeping a setgid bit it
// inherits; a folder that exists already is left as it is. Throws MorvaneError (FileAccess).
void makePrivateFolder(const QString& path);

// Creates a file with mode 0660, or empties one that is there, and opens it for
// writing; the descriptor is the caller's to close. Writing through it, rather than
// creating the file and opening it again, spares ext4 the flush it starts when a
// file emptied by truncation is closed. Throws MorvaneError (FileAccess).
int openPrivateFile(const QString& path);

// fsync of a file or of a folder (the folder holds the names of its files).
// Throws MorvaneError (FileAccess).
void syncToDisk(const QString& path);

// Where the replacement of a file is written before it is put in place: "<path>.new".
QString replacementOf(const QString& path);

// Replaces the file as one step: the new content goes to replacementOf(path), is synced,
// renamed over the file, and the folder is synced. After a crash at any point the
// file holds either the old or the new content, never a mix.
// Throws MorvaneError (FileAccess).
void replaceFileDurably(const QString& path, const QByteArray& content);

// Puts a finished file in place of another, without syncing the folder (for many
// files in one folder, synced once afterwards). Throws MorvaneError (FileAccess).
void renameFile(const QString& from, const QString& to);

// Puts a finished file in place of another: rename, then sync of the folder.
// Throws MorvaneError (FileAccess).
void renameDurably(const QString& from, const QString& to);

} // namespace morvane
