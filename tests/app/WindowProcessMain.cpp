// morvane-window: the real main window in a process of its own, driven as the
// operator drives it, for the tests that kill the program and start it again.
//
//   morvane-window <program folder> start     starts the window (an unfinished job
//                                             is offered and answered "Ja") and ends
//   morvane-window <program folder> retrieve  starts, lists, retrieves row 1, then
//                                             waits to be killed
//   morvane-window <program folder> send      starts, lists, retrieves row 1, types
//                                             the corrections below and sends
//   morvane-window <program folder> retrieve-then-send
//                                             as send, but waits for a line on its
//                                             standard input before it types and sends
//
// A start refused because another program holds the folder prints "refused" and
// ends with exit code 1, as the program does.
//
// Message boxes and questions are printed to stdout ("message: …", "question: …").
// With --hold-at-message as third argument the first message box never closes: the
// program waits there to be killed.
#include "app/frmMain.h"
#include "retrieval/StudyReception.h"
#include "widgets/DicomViewer.h"
#include "widgets/StudyGrid.h"
#include "fixtures/GridClicks.h"
#include "log/AppDir.h"
#include "log/MessageBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace morvane;

namespace {

void say(const char* kind, const QString& text) {
    std::printf("%s: %s\n", kind, qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    std::fflush(stdout);
}

[[noreturn]] void waitToBeKilled() {
    for (;;)
        ::pause();
}

void retrieveFirstRow(frmMain& window) {
    window.cmdShowStudies()->click();
    test::doubleClickCell(*window.gridView(), 1, 2);
    if (!QTest::qWaitFor([&] { return !window.reception()->IsListening(); }, 60000))
        say("still listening", {});
    QCoreApplication::processEvents();
    say("retrieved", QString::number(window.dcmViewer()->GetImages().Count()));
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: morvane-window <program folder> start|retrieve|send [--hold-at-message]\n");
        return 2;
    }
    setAppDirForTests(arguments[1]);
    const QString mode = arguments[2];
    const bool holdAtMessage = arguments.contains(QStringLiteral("--hold-at-message"));
    setMessageBoxHook([holdAtMessage](const ShownMessage& message) {
        say("message", message.text);
        if (holdAtMessage)
            waitToBeKilled();
    });
    setQuestionHook([](const QString&, const QString& question) {
        say("question", question);
        return true;
    });

    frmMain window;
    if (!window.holdsProgramFolder()) {
        say("refused", {});
        return 1;
    }
    window.show();
    say("started", {});
    if (mode == QLatin1String("start"))
        return 0;
    retrieveFirstRow(window);
    if (mode == QLatin1String("retrieve"))
        waitToBeKilled();
    if (mode == QLatin1String("retrieve-then-send")) {
        char line[64];
        if (std::fgets(line, sizeof line, stdin) == nullptr)
            return 3;
    }
    window.txtSurName()->setText(QStringLiteral("Nach"));
    window.txtName()->setText(QStringLiteral("Absturz"));
    window.txtPatientID()->setText(QStringLiteral("PID-NEU"));
    window.cmdSend()->click();
    say("sent", {});
    return 0;
}
