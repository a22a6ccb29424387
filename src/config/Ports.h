#pragma once
#include <QString>

namespace morvane {

// A port setting as a number. Throws MorvaneError (NotANumber) naming the setting
// when the text is not a whole number between 1 and 65535.
int portFromSetting(const QString& text, const QString& settingName);

} // namespace morvane
