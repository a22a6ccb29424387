#pragma once
#include <QFileDevice>
#include <QString>

namespace morvane {

// The folder of the executable: Settings.ini and Logs live there.
QString appDir();

// What the program creates holds patient data or the database login: never readable
// by others. The group keeps its bits, so an installation shared by a group works.
inline constexpr QFileDevice::Permissions privateFolderPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::WriteGroup | QFileDevice::ExeGroup;
inline constexpr QFileDevice::Permissions privateFilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup;

// At start-up, before anything is created: clears the "other" bits of every file and
// folder the process creates, also where a library creates them.
void keepCreatedFilesPrivate();

// Tests run many cases from one executable folder; each points the program at its own.
void setAppDirForTests(const QString& dir);

} // namespace morvane
