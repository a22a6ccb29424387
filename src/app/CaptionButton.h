#pragma once
// A command button whose caption breaks onto further lines at blanks when it is
// wider than the button, as the operators' command buttons always did; text()
// stays the caption as given.
#include <QPushButton>

namespace morvane {

class CaptionButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The caption broken at blanks into lines of at most `width` pixels where possible.
QString wrapCaption(const QString& caption, const QFontMetrics& metrics, int width);

} // namespace morvane
