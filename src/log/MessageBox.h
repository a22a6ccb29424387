#pragma once
// Every message box of the program goes through here, so tests can see and answer them.
#include <QString>
#include <functional>

class QWidget;

namespace morvane {

enum class MessageIcon { Critical, Information };

struct ShownMessage {
    QString title;
    QString text;
    MessageIcon icon;
};

// Shows a modal box with one OK button and waits until it is closed.
void ShowMessage(const ShownMessage& message);

// With a hook set, ShowMessage hands the message to it instead of opening a box.
using MessageBoxHook = std::function<void(const ShownMessage&)>;
void setMessageBoxHook(MessageBoxHook hook);

// Shows a modal question box with the buttons "Ja" and "Nein"; true for "Ja".
bool AskYesNo(const QString& title, const QString& question);

// With a hook set, AskYesNo hands the question to it and returns its answer.
using QuestionHook = std::function<bool(const QString& title, const QString& question)>;
void setQuestionHook(QuestionHook hook);

} // namespace morvane
