#pragma once
// A date field that holds a date or no date, 1601-01-01 to 9999-12-31.
#include <QDateEdit>
#include <optional>

namespace morvane {

class NullableDateEdit : public QDateEdit {
    Q_OBJECT
public:
    explicit NullableDateEdit(QWidget* parent = nullptr);

    std::optional<QDate> Value() const;
    void SetValue(const QDate& date);
    void SetValue(const QDateTime& dateTime) { SetValue(dateTime.date()); }
    void SetNoDate();
    bool HasDate() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace morvane
