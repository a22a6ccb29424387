#pragma once
#include <QString>

namespace morvane {

// The folder of the executable: Settings.ini and Logs live there.
QString appDir();

// Tests run many cases from one executable folder; each points the program at its own.
void setAppDirForTests(const QString& dir);

} // namespace morvane
