#pragma once
// Shows at a glance what a send will change: each watched field whose value differs
// from the value the retrieved study brought gets a coloured frame and that value as
// its tooltip, kept up to date as the field changes.
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;
class QWidget;

namespace morvane {

class NullableDateEdit;

class FieldChangeMarks : public QObject {
    Q_OBJECT
public:
    explicit FieldChangeMarks(QObject* parent = nullptr);

    void watch(QLineEdit& field);
    void watch(QComboBox& field);
    void watch(NullableDateEdit& field);

    // What the fields show now is the study's own values: nothing is marked.
    void rememberOriginals();
    // No study at hand: nothing is marked until the next rememberOriginals.
    void forgetOriginals();

    bool isMarked(const QWidget& field) const;

private:
    struct Watched {
        QWidget* widget = nullptr;
        std::function<QString()> text;
        QString original;
        bool marked = false;
    };
    void add(QWidget& widget, std::function<QString()> text);
    void refresh(Watched& field);

    std::vector<Watched> fields_;
    bool haveOriginals_ = false;
};

// The tooltip of a marked field: "Bisher: " and the value, "(leer)" for none.
QString originalValueTip(const QString& original);

} // namespace morvane
