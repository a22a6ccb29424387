#include "log/ErrorReport.h"
#include "log/Logs.h"
#include "log/MessageBox.h"

namespace morvane {

void ReportError(const MorvaneError& error, const QString& procedure) {
    const QString number = QString::number(error.number());
    QString text = number + QStringLiteral(" - ") + error.description();
    try {
        LogError(number, error.description(), procedure);
    } catch (const MorvaneError& logFailure) {
        // The operator must still learn of the failure; say too that it was not logged.
        text += QStringLiteral("\n\n(Nicht protokolliert: ") + logFailure.description() + QLatin1Char(')');
    }
    ShowMessage({QStringLiteral("Morvane"), text, MessageIcon::Critical});
}

} // namespace morvane
