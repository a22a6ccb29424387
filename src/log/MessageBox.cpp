#include "log/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace morvane {
namespace {
MessageBoxHook& hook() {
    static MessageBoxHook h;
    return h;
}
} // namespace

void setMessageBoxHook(MessageBoxHook h) { hook() = std::move(h); }

void ShowMessage(const ShownMessage& message) {
    if (hook()) {
        hook()(message);
        return;
    }
    const auto icon = message.icon == MessageIcon::Critical ? QMessageBox::Critical : QMessageBox::Information;
    QMessageBox box(icon, message.title, message.text, QMessageBox::Ok, QApplication::activeWindow());
    // An hourglass left by an interrupted action must not hide the box's button.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    QApplication::restoreOverrideCursor();
}

} // namespace morvane
