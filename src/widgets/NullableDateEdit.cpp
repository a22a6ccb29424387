#include "widgets/NullableDateEdit.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QWheelEvent>

namespace morvane {

namespace {

const QDate firstDate(1601, 1, 1);
const QDate lastDate(9999, 12, 31);
// "No date" is the one day just below the range, shown as a blank field: QDateEdit
// shows its special value text for the minimum, and no real date can ever equal it.
const QDate noDate = firstDate.addDays(-1);

bool isDigit(const QKeyEvent* event) { return event->key() >= Qt::Key_0 && event->key() <= Qt::Key_9; }

bool isStepKey(const QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

} // namespace

NullableDateEdit::NullableDateEdit(QWidget* parent) : QDateEdit(parent) {
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    setCalendarPopup(true);
    setDateRange(noDate, lastDate);
    setSpecialValueText(QStringLiteral(" "));
    SetNoDate();
}

std::optional<QDate> NullableDateEdit::Value() const {
    if (!HasDate())
        return std::nullopt;
    return date();
}

// An invalid or out-of-range date becomes "no date": keeping the previous value
// would leave another patient's date of birth in the field.
void NullableDateEdit::SetValue(const QDate& value) {
    if (!value.isValid() || value < firstDate || value > lastDate) {
        SetNoDate();
        return;
    }
    setDate(value);
}

void NullableDateEdit::SetNoDate() { setDate(noDate); }

bool NullableDateEdit::HasDate() const { return date() != noDate; }

// Typing a digit into the blank field starts from today's date with the day
// selected, so the operator types the date over it section by section.
void NullableDateEdit::keyPressEvent(QKeyEvent* event) {
    if (!HasDate() && (isDigit(event) || isStepKey(event))) {
        setDate(QDate::currentDate());
        setSelectedSection(QDateTimeEdit::DaySection);
        if (isStepKey(event))
            return;
    }
    QDateEdit::keyPressEvent(event);
}

// A turn of the wheel over a blank field must not invent a date.
void NullableDateEdit::wheelEvent(QWheelEvent* event) {
    if (!HasDate()) {
        event->ignore();
        return;
    }
    QDateEdit::wheelEvent(event);
}

} // namespace morvane
