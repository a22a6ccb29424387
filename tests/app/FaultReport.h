/*
 * Construct a ReportWatch right before the action under test: it records how many error-log lines
 * exist and clears the shown messages. oneReport and noReport then compare what appeared since.
 * The TempAppDir is shared by reference, so any messages or log lines written meanwhile count.
 */
#pragma once
// What every fault of the program must end in: exactly one critical message box and
// exactly one new Error.log line, the line being the box's "number - text" followed
// by the name of the procedure that caught the failure.
#include "fixtures/QtPrinting.h"
#include "fixtures/TempAppDir.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>

namespace morvane::test {

// Remembers where the error log stood; oneReport checks what came after.
class ReportWatch {
public:
    explicit ReportWatch(TempAppDir& app) : app_(app), errorsBefore_(app.errorLines().size()) { app.clearMessages(); }

    ::testing::AssertionResult oneReport(const QString& procedure, ErrorNumber number) const {
        const std::vector<ShownMessage>& boxes = app_.messages();
        // mid(errorsBefore_) keeps only lines written after construction; with 4 lines before and
        // 5 now, one line remains.
        const QStringList lines = app_.errorLines().mid(errorsBefore_);
        // Counts are checked first, so the later checks can safely read front() of both lists.
        if (boxes.size() != 1 || lines.size() != 1) {
            QStringList shown;
            for (const ShownMessage& box : boxes)
                shown << box.text;
            return ::testing::AssertionFailure() << boxes.size() << " message boxes (" << shown.join(" | ").toStdString()
                                                 << ") and " << lines.size() << " error lines ("
                                                 << lines.join(" | ").toStdString() << ")";
        }
        const ShownMessage& box = boxes.front();
        if (box.icon != MessageIcon::Critical || box.title != QStringLiteral("Morvane"))
            return ::testing::AssertionFailure() << "not a critical box titled Morvane: " << box.text.toStdString();
        // An exact match is required, for example "12 - text - frmMain_cmdSend_Click" for a box
        // "12 - text".
        if (lines.front() != box.text + QStringLiteral(" - ") + procedure)
            return ::testing::AssertionFailure() << "error line \"" << lines.front().toStdString() << "\" is not the box \""
                                                 << box.text.toStdString() << "\" under " << procedure.toStdString();
        // The number is matched as the prefix "number - ", so 1 does not match a box starting "12
        // - ".
        if (!box.text.startsWith(QString::number(static_cast<int>(number)) + QStringLiteral(" - ")))
            return ::testing::AssertionFailure() << "number " << static_cast<int>(number) << " expected: " << box.text.toStdString();
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult noReport() const {
        const qsizetype lines = app_.errorLines().size() - errorsBefore_;
        if (app_.messages().empty() && lines == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << app_.messages().size() << " message boxes, first: "
                                             << (app_.messages().empty() ? std::string() : app_.messages().front().text.toStdString())
                                             << "; " << lines << " new error lines";
    }

    // Reads the first box, so call it only after a box was shown, as after a passing oneReport.
    const QString& text() const { return app_.messages().front().text; }

private:
    // Held by reference: the TempAppDir must outlive the watch.
    TempAppDir& app_;
    qsizetype errorsBefore_;
};

} // namespace morvane::test
