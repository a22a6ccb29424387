/*
 * Converts layout measures given in twips to pixels at a widget's logical DPI, and supplies the
 * shared fonts, dialog window flags and screen centring that the windows use. twipsRect converts
 * each value on its own, horizontal ones with the X DPI and vertical ones with the Y DPI;
 * twipsSize and placeAt are built on it.
 */
#include "app/Look.h"
#include "widgets/Fonts.h"

#include <QScreen>
#include <QWidget>

namespace morvane {

namespace {

constexpr double twipsPerInch = 1440.0;

// Rounds to the nearest pixel: 4260 twips at 96 dpi give 4260 * 96 / 1440 = 284 pixels, and 15
// twips give exactly 1.
int toPixels(int twips, int dpi) { return qRound(twips * dpi / twipsPerInch); }

} // namespace

QRect twipsRect(const QWidget& widget, int left, int top, int width, int height) {
    const int dpiX = widget.logicalDpiX();
    const int dpiY = widget.logicalDpiY();
    return {toPixels(left, dpiX), toPixels(top, dpiY), toPixels(width, dpiX), toPixels(height, dpiY)};
}

QSize twipsSize(const QWidget& widget, int width, int height) {
    return twipsRect(widget, 0, 0, width, height).size();
}

void placeAt(QWidget& widget, int left, int top, int width, int height) {
    widget.setGeometry(twipsRect(widget, left, top, width, height));
}

QFont windowFont() { return tahomaFont(12); }

QFont buttonFont() {
    QFont font = windowFont();
    font.setBold(true);
    return font;
}

Qt::WindowFlags dialogFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
}

void centreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    // The frame includes the title bar, and the target is the screen's available area, so the
    // whole window is centred clear of task bars; a window with no screen is not moved.
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

} // namespace morvane
