/*
 * Paints a push button with its caption broken into lines at blanks so that it fits inside the
 * button's frame. paintEvent applies wrapCaption only to the style option it draws from, so the
 * button's stored text keeps its original form.
 */
#include "app/CaptionButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace morvane {

QString wrapCaption(const QString& caption, const QFontMetrics& metrics, int width) {
    // A caption that already fits is returned unchanged, so repeated blanks in it survive; a
    // wrapped caption loses them because empty parts are skipped.
    if (metrics.horizontalAdvance(caption) <= width)
        return caption;
    QStringList lines;
    QString line;
    for (const QString& word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // A line is only broken when it already holds a word, so a single word wider than `width`
        // stays whole on its own line. Example: at width 50 with two 30-pixel words, "AB CD"
        // measures 70 and becomes "AB\nCD".
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    lines << line;
    return lines.join(QLatin1Char('\n'));
}

void CaptionButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The caption may use the button width minus the margin and the frame on each side.
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this) +
                       style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    option.text = wrapCaption(option.text, option.fontMetrics, width() - 2 * margin);
    painter.drawControl(QStyle::CE_PushButton, option);
}

} // namespace morvane
