#pragma once
// The one error report: a line in Error.log, then a critical message box with
// "number - description" under the title "Morvane". Handlers reach it only
// through runReported, which also ends the rest of the action.
#include "log/MorvaneError.h"
#include <QString>
#include <utility>

namespace morvane {

void ReportError(const MorvaneError& error, const QString& procedure);

// Runs one procedure body; any failure is reported under the procedure's name.
// Returns false when the body failed.
template <typename Body>
bool runReported(const QString& procedure, Body&& body) {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const MorvaneError& error) {
        ReportError(error, procedure);
    } catch (const std::exception& error) {
        ReportError(MorvaneError(ErrorNumber::Unexpected, QString::fromLocal8Bit(error.what())), procedure);
    }
    return false;
}

} // namespace morvane
