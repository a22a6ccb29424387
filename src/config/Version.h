#pragma once
#include <QString>

namespace morvane {

// "Morvane Version 1.0.0": the main window's caption and the title of the success message.
inline QString versionCaption() {
    return QStringLiteral("Morvane Version %1.%2.%3").arg(MORVANE_VERSION_MAJOR).arg(MORVANE_VERSION_MINOR).arg(MORVANE_VERSION_PATCH);
}

} // namespace morvane
