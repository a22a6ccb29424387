// Command button captions that are wider than their button break at blanks.
#include "app/CaptionButton.h"

#include <gtest/gtest.h>
#include <QFont>
#include <QFontMetrics>
#include <QRegularExpression>

using namespace morvane;

namespace {

TEST(CaptionButton, LongCaptionsBreakAtBlanksIntoLinesThatFit) {
    QFont font;
    font.setPointSize(12);
    font.setBold(true);
    const QFontMetrics metrics(font);
    // Widths come from the same bold 12-point metrics the wrapper gets, so the first case leaves
    // room for exactly "Aktuelle Studien" and the second for "anzeigen" plus one pixel.
    const struct {
        QString caption;
        int width;
    } cases[] = {
        {QStringLiteral("Aktuelle Studien anzeigen"), metrics.horizontalAdvance(QStringLiteral("Aktuelle Studien"))},
        {QStringLiteral("Aktuelle Studien anzeigen"), metrics.horizontalAdvance(QStringLiteral("anzeigen")) + 1},
        {QStringLiteral("Studie senden"), 1000},
        {QStringLiteral("Abbrechen"), 5}, // one word wider than the button stays whole
    };
    for (const auto& c : cases) {
        const QString wrapped = wrapCaption(c.caption, metrics, c.width);
        const QStringList lines = wrapped.split(QLatin1Char('\n'));
        // Splitting at blanks and breaks must give back the caption's words in order, so wrapping
        // only turns blanks into line breaks.
        EXPECT_EQ(wrapped.split(QRegularExpression(QStringLiteral("[ \n]"))), c.caption.split(QLatin1Char(' ')))
            << c.caption.toStdString();
        for (const QString& line : lines) {
            // Only lines of several words must fit: a lone word wider than the button, like
            // "Abbrechen" at width 5, may overflow.
            if (line.contains(QLatin1Char(' '))) {
                EXPECT_LE(metrics.horizontalAdvance(line), c.width) << line.toStdString();
            }
        }
        // A caption that already fits comes back unchanged.
        if (metrics.horizontalAdvance(c.caption) <= c.width) {
            EXPECT_EQ(wrapped, c.caption);
        } else if (c.caption.contains(QLatin1Char(' '))) {
            EXPECT_GT(lines.size(), 1);
        }
    }
}

} // namespace
