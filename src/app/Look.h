#pragma once
// The windows' look: layout positions come in twips (1440 to the inch), fonts ask
// for Tahoma and fall back to the closest installed sans-serif.
#include <QFont>
#include <QRect>

class QWidget;

namespace morvane {

// Twips to pixels at the widget's logical DPI (15 twips make a pixel at 96 dpi).
QRect twipsRect(const QWidget& widget, int left, int top, int width, int height);
QSize twipsSize(const QWidget& widget, int width, int height);

// Places the widget inside its parent, in twips.
void placeAt(QWidget& widget, int left, int top, int width, int height);

QFont windowFont();   // Tahoma 12 pt
QFont buttonFont();   // Tahoma 12 pt bold

// Window flags of the dialogs: title and close box, neither minimize nor maximize.
Qt::WindowFlags dialogFlags();

// Moves a top-level window so that it stands centred on its screen.
void centreOnScreen(QWidget& window);

} // namespace morvane
