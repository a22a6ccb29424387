// The date-of-birth field as a real widget: a date or no date, and what the
// operator's keys do to it.
#include "widgets/NullableDateEdit.h"

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QTest>

using namespace morvane;

namespace {

TEST(NullableDateEdit, HoldsDatesOfTheWholeRangeAndShowsThemGerman) {
    const struct {
        QDate date;
        QString shown;
    } cases[] = {
        {QDate(2015, 4, 14), QStringLiteral("14.04.2015")},
        {QDate(1601, 1, 1), QStringLiteral("01.01.1601")},
        {QDate(9999, 12, 31), QStringLiteral("31.12.9999")},
        {QDate(1952, 2, 29), QStringLiteral("29.02.1952")},
    };
    for (const auto& c : cases) {
        NullableDateEdit field;
        field.SetValue(c.date);
        EXPECT_TRUE(field.HasDate());
        EXPECT_EQ(field.Value(), std::optional<QDate>(c.date));
        EXPECT_EQ(field.text(), c.shown);
    }
}

TEST(NullableDateEdit, NoDateShowsAnEmptyField) {
    NullableDateEdit field;
    field.SetValue(QDate(2015, 4, 14));
    field.SetNoDate();
    EXPECT_FALSE(field.HasDate());
    EXPECT_EQ(field.Value(), std::nullopt);
    // Trimmed, since only blank text is required, not an empty string.
    EXPECT_TRUE(field.text().trimmed().isEmpty());
}

// A value that is no date in range must not leave the previous patient's date standing.
TEST(NullableDateEdit, UnusableDateClearsTheField) {
    // Both an invalid QDate and dates before 1601 must clear the field.
    const QDate unusable[] = {QDate(), QDate(1600, 12, 31), QDate(1200, 6, 1)};
    for (const QDate& date : unusable) {
        NullableDateEdit field;
        field.SetValue(QDate(1980, 7, 3));
        field.SetValue(date);
        EXPECT_EQ(field.Value(), std::nullopt) << date.toString(Qt::ISODate).toStdString();
    }
}

TEST(NullableDateEdit, TypingIntoAnEmptyFieldGivesTheTypedDate) {
    NullableDateEdit field;
    field.SetNoDate();
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.setFocus();
    // Digits alone, with no dots, fill day, month and year in turn.
    QTest::keyClicks(&field, QStringLiteral("03071980"));
    EXPECT_EQ(field.Value(), std::optional<QDate>(QDate(1980, 7, 3)));
}

TEST(NullableDateEdit, ArrowKeyOnAnEmptyFieldStartsAtToday) {
    NullableDateEdit field;
    field.SetNoDate();
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.setFocus();
    // Today is read before the key press, so the value may be today or the next day, never
    // earlier.
    const QDate today = QDate::currentDate();
    QTest::keyClick(&field, Qt::Key_Up);
    // Around midnight "today" may have moved on by one day.
    ASSERT_TRUE(field.Value().has_value());
    EXPECT_LE(today.daysTo(*field.Value()), 1);
    EXPECT_GE(today.daysTo(*field.Value()), 0);
}

TEST(NullableDateEdit, OffersTheCalendarAndTheGermanFormat) {
    NullableDateEdit field;
    EXPECT_TRUE(field.calendarPopup());
    EXPECT_EQ(field.displayFormat(), QStringLiteral("dd.MM.yyyy"));
    // The last day of 9999 is the upper limit, matching the range tested above.
    EXPECT_EQ(field.maximumDate(), QDate(9999, 12, 31));
}

} // namespace
