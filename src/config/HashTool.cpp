// morvane-hash: prints the AccessCodeHash line for a new access code read from standard input.
#include "config/AccessCode.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream in(stdin);
    QTextStream out(stdout);
    QTextStream err(stderr);
    err << "Neuer Zugangscode (eine Zeile): " << Qt::flush;
    const QString code = in.readLine();
    if (code.isEmpty()) {
        err << "Kein Zugangscode eingegeben.\n";
        return 1;
    }
    out << "AccessCodeHash=" << morvane::makeAccessCodeHash(code) << "\n";
    return 0;
}
