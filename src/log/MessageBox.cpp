/*
 * Routes every message and yes/no question either to a test hook or to a modal QMessageBox
 * parented on the active window. Each hook lives in a function-local static, so it exists on first
 * use whatever the order of static initialisation, and setting an empty function brings the real
 * boxes back. While a box is open, an arrow cursor is pushed over any override cursor and popped
 * again afterwards.
 */
#include "log/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace morvane {
namespace {
MessageBoxHook& hook() {
    static MessageBoxHook h;
    return h;
}
QuestionHook& questionHook() {
    static QuestionHook h;
    return h;
}
} // namespace

void setQuestionHook(QuestionHook h) { questionHook() = std::move(h); }

bool AskYesNo(const QString& title, const QString& question) {
    if (questionHook())
        return questionHook()(title, question);
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Ja"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Nein"));
    box.setDefaultButton(QMessageBox::Yes);
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    QApplication::restoreOverrideCursor();
    // Any result other than Yes counts as "Nein", including a box closed some other way.
    return answer == QMessageBox::Yes;
}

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
