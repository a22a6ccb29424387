#include "relabel/ArchiveDatabase.h"
#include "config/Settings.h"
#include "log/MorvaneError.h"

#include <QAtomicInteger>
#include <QSqlDriver>
#include <QSqlResult>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <sql.h>
#include <sqlext.h>

namespace morvane {
namespace {

const QString databaseName = QStringLiteral("TQRDB2");
const QString deleteStatement = QStringLiteral("delete from tblStudies where StudyUID = ?");
const QString hiddenSecret = QStringLiteral("****");

// Characters that end or open an ODBC attribute, or that ODBC reserves. A value
// holding one of them is quoted in braces, so it can never add a keyword.
bool needsBraces(const QString& value) {
    static const QString reserved = QStringLiteral("[]{}(),;?*=!@");
    if (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()))
        return true;
    for (QChar c : value)
        if (reserved.contains(c))
            return true;
    return false;
}

// Plain values stay bare: some drivers (psqlODBC among them) keep the braces as part
// of the host or user name, while every driver must read a plain value unchanged.
QString odbcValue(const QString& value) {
    if (!needsBraces(value))
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

// The password must not reach a log or a message box, whatever a driver echoes.
QString withoutPassword(QString text, const QString& password) {
    if (password.isEmpty())
        return text;
    text.replace(odbcValue(password), hiddenSecret);
    text.replace(password, hiddenSecret);
    return text;
}

// Driver messages span several lines; the error log holds one line per failure.
QString driverMessage(const QSqlError& error) {
    QString text = error.databaseText().simplified();
    const QString qtText = error.driverText().simplified();
    if (text.isEmpty())
        return qtText;
    if (!qtText.isEmpty())
        text += QStringLiteral(" (") + qtText + QLatin1Char(')');
    return text;
}

QString uniqueConnectionName() {
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("morvane-archive-%1").arg(counter.fetchAndAddRelaxed(1));
}

// One Qt SQL connection for the duration of one call. Qt removes a connection only
// after every QSqlDatabase copy is gone, so the handle is dropped before removal.
class ScopedConnection {
public:
    ScopedConnection() : name_(uniqueConnectionName()), database_(QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name_)) {}
    ~ScopedConnection() {
        database_.close();
        database_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;

    QSqlDatabase& database() { return database_; }

private:
    QString name_;
    QSqlDatabase database_;
};

struct Login {
    QString server;
    QString user;
    QString password;
};

Login loginFromSettings() { return {Settings.DBServer, Settings.DBUser, Settings.DBPassword}; }

[[noreturn]] void throwConnectError(const Login& login, const QString& reason) {
    throw MorvaneError(ErrorNumber::DatabaseConnect,
                       withoutPassword(QStringLiteral("Die Verbindung zur Archivdatenbank %1 auf dem Server \"%2\" "
                                                      "(Benutzer \"%3\") ist fehlgeschlagen: %4")
                                           .arg(databaseName, login.server, login.user, reason),
                                       login.password));
}

[[noreturn]] void throwStatementError(const Login& login, const QString& studyInstanceUID, const QString& reason) {
    throw MorvaneError(ErrorNumber::DatabaseStatement,
                       withoutPassword(QStringLiteral("Der Befehl \"%1\" mit StudyUID \"%2\" ist in der Archivdatenbank %3 "
                                                      "auf dem Server \"%4\" fehlgeschlagen: %5")
                                           .arg(deleteStatement, studyInstanceUID, databaseName, login.server, reason),
                                       login.password));
}

void open(QSqlDatabase& database, const Login& login) {
    const QString connection = ArchiveConnection::connectionString(login.server, login.user, login.password);
    // Qt's ODBC driver reads any connection text holding ".dsn" as the name of a file
    // DSN and would then ignore the driver and server given here.
    if (connection.contains(QStringLiteral(".dsn"), Qt::CaseInsensitive))
        throwConnectError(login, QStringLiteral("Server, Benutzer oder Kennwort enthalten die Zeichenfolge \".dsn\", "
                                                "die der ODBC-Treiber als Datei-DSN auslegt."));
    if (!database.isValid())
        throwConnectError(login, QStringLiteral("Der Qt-SQL-Treiber QODBC ist nicht verfügbar."));
    database.setDatabaseName(connection);
    database.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(ArchiveConnection::loginTimeoutSeconds));
    if (!database.open())
        throwConnectError(login, driverMessage(database.lastError()));
}

// Qt's ODBC driver has no setting for it: the bound goes onto the statement's own
// ODBC handle. Drivers end a statement past it with SQLSTATE HYT00 (FreeTDS, SQL
// Server's own) or 57014 (psqlODBC: PostgreSQL's statement timeout).
SQLHANDLE boundStatement(QSqlQuery& query, const Login& login, const QString& studyInstanceUID) {
    const QVariant handle = query.result()->handle();
    SQLHANDLE statement = handle.isValid() ? *static_cast<const SQLHANDLE*>(handle.constData()) : nullptr;
    const auto seconds = static_cast<SQLULEN>(ArchiveConnection::statementTimeoutSeconds);
    if (statement == nullptr ||
        !SQL_SUCCEEDED(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0)))
        throwStatementError(login, studyInstanceUID,
                            QStringLiteral("Der ODBC-Treiber nimmt keine Zeitgrenze für den Befehl an."));
    return statement;
}

// Qt reports the driver's native error number; the SQLSTATE says what happened.
bool timedOut(SQLHANDLE statement) {
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[256];
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, statement, record, state, &native, text, sizeof text, &length)))
            return false;
        const QByteArray code(reinterpret_cast<const char*>(state));
        if (code == "HYT00" || code == "HYT01" || code == "57014")
            return true;
    }
}

void executeDelete(QSqlDatabase& database, const Login& login, const QString& studyInstanceUID) {
    QSqlQuery query(database);
    if (!query.prepare(deleteStatement))
        throwStatementError(login, studyInstanceUID, driverMessage(query.lastError()));
    const SQLHANDLE statement = boundStatement(query, login, studyInstanceUID);
    query.addBindValue(studyInstanceUID);
    if (query.exec())
        return;
    if (timedOut(statement))
        throwStatementError(login, studyInstanceUID,
                            QStringLiteral("die Datenbank hat nicht innerhalb von %1 Sekunden geantwortet (die Tabelle "
                                           "tblStudies ist vielleicht gesperrt); es wurde nichts gelöscht. %2")
                                .arg(ArchiveConnection::statementTimeoutSeconds)
                                .arg(driverMessage(query.lastError())));
    throwStatementError(login, studyInstanceUID, driverMessage(query.lastError()));
}

} // namespace

QString ArchiveConnection::connectionString(const QString& server, const QString& user, const QString& password) {
    return QStringLiteral("driver={SQL Server};server=") + odbcValue(server) + QStringLiteral(";uid=") + odbcValue(user) +
           QStringLiteral(";pwd=") + odbcValue(password) + QStringLiteral(";database=") + databaseName;
}

void ArchiveConnection::deleteStudyRow(const QString& studyInstanceUID) {
    const Login login = loginFromSettings();
    ScopedConnection connection;
    open(connection.database(), login);
    executeDelete(connection.database(), login, studyInstanceUID);
}

ArchiveConnection& archiveConnection() {
    static ArchiveConnection connection;
    return connection;
}

} // namespace morvane
