#pragma once
// Small makers for the windows' controls: each control carries its name as object
// name, so that tests find it by the name the layout tables give it.
#include "app/CaptionButton.h"
#include "app/Look.h"

#include <QLabel>
#include <QPushButton>
#include <QString>

namespace morvane {

template <typename Widget>
Widget* make(QWidget* parent, const char* name) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

inline QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = make<QLabel>(parent, name);
    label->setText(caption);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

inline QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption) {
    QPushButton* button = make<CaptionButton>(parent, name);
    button->setText(caption);
    button->setFont(buttonFont());
    return button;
}

} // namespace morvane
