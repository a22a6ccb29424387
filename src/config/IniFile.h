#pragma once
// A reader and writer of Windows INI files that behaves like the two Windows profile
// functions: section and key names match without regard to case, values are taken
// exactly as they stand after the "=", and a write touches only the one key's line.
#include <QString>

namespace morvane {

// The key's value, at most size - 1 characters of it, or the default when the file,
// the section or the key is missing. Throws MorvaneError when the file exists but
// cannot be read.
QString readProfileString(const QString& section, const QString& key, const QString& defaultValue,
                          const QString& fileName, int size);

// Sets one key, creating the file, the section or the key when missing; every other
// byte of the file stays as it was. A file created here is readable by its owner only.
// Throws MorvaneError when the file cannot be written, and refuses a section, key or
// value holding a line break.
void writeProfileString(const QString& section, const QString& key, const QString& value, const QString& fileName);

} // namespace morvane
