#include "widgets/FieldChangeMarks.h"
#include "widgets/NullableDateEdit.h"

#include <QComboBox>
#include <QLineEdit>

namespace morvane {

namespace {

// A frame the field's own border cannot be mistaken for, in every style.
const QString markedStyle = QStringLiteral("border: 2px solid #e07000;");

QString dateText(const NullableDateEdit& field) {
    const std::optional<QDate> value = field.Value();
    return value ? value->toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

} // namespace

FieldChangeMarks::FieldChangeMarks(QObject* parent) : QObject(parent) {}

QString originalValueTip(const QString& original) {
    return QStringLiteral("Bisher: ") + (original.isEmpty() ? QStringLiteral("(leer)") : original);
}

void FieldChangeMarks::add(QWidget& widget, std::function<QString()> text) {
    // Fields are watched once, before the window shows; the vector does not grow later.
    fields_.push_back({&widget, std::move(text), QString(), false});
}

void FieldChangeMarks::watch(QLineEdit& field) {
    add(field, [&field] { return field.text(); });
    const std::size_t index = fields_.size() - 1;
    connect(&field, &QLineEdit::textChanged, this, [this, index] { refresh(fields_[index]); });
}

void FieldChangeMarks::watch(QComboBox& field) {
    add(field, [&field] { return field.currentText(); });
    const std::size_t index = fields_.size() - 1;
    // Typed text and a chosen item change the field each by a signal of its own.
    connect(&field, &QComboBox::editTextChanged, this, [this, index] { refresh(fields_[index]); });
    connect(&field, &QComboBox::currentTextChanged, this, [this, index] { refresh(fields_[index]); });
}

void FieldChangeMarks::watch(NullableDateEdit& field) {
    add(field, [&field] { return dateText(field); });
    const std::size_t index = fields_.size() - 1;
    // "No date" is a date of the field too: one signal tells of every change.
    connect(&field, &QDateEdit::dateChanged, this, [this, index] { refresh(fields_[index]); });
}

void FieldChangeMarks::rememberOriginals() {
    haveOriginals_ = true;
    for (Watched& field : fields_) {
        field.original = field.text();
        refresh(field);
    }
}

void FieldChangeMarks::forgetOriginals() {
    haveOriginals_ = false;
    for (Watched& field : fields_)
        refresh(field);
}

bool FieldChangeMarks::isMarked(const QWidget& widget) const {
    for (const Watched& field : fields_)
        if (field.widget == &widget)
            return field.marked;
    return false;
}

void FieldChangeMarks::refresh(Watched& field) {
    const bool marked = haveOriginals_ && field.text() != field.original;
    if (marked == field.marked && (!marked || field.widget->toolTip() == originalValueTip(field.original)))
        return;
    field.marked = marked;
    field.widget->setStyleSheet(marked ? markedStyle : QString());
    field.widget->setToolTip(marked ? originalValueTip(field.original) : QString());
}

} // namespace morvane
