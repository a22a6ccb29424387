#pragma once
// The archive's SQL Server database, reached through ODBC's driver "SQL Server".
// The connection is opened and closed within each call.
#include <QString>

namespace morvane {

class ArchiveConnection {
public:
    // Fixed login timeout (seconds): a dead server gives an error report, never a hang.
    static constexpr int loginTimeoutSeconds = 10;
    // Fixed bound of the statement (seconds): a table locked by a backup or another
    // client's transaction ends the deletion with an error report, nothing deleted.
    static constexpr int statementTimeoutSeconds = 30;

    // "driver={SQL Server};server=…;uid=…;pwd=…;database=TQRDB2". A value holding a
    // character that ODBC treats specially is quoted in braces ("}" doubled), so that
    // no setting can add a keyword; plain values stay bare, as every driver reads them.
    static QString connectionString(const QString& server, const QString& user, const QString& password);

    // Deletes the row of the study from tblStudies, the UID bound as a parameter, on
    // the server, user and password of Settings. Deleting no row is success. Blocks up
    // to loginTimeoutSeconds for the login and statementTimeoutSeconds for the
    // statement: call it inside guardedWait. Throws MorvaneError (DatabaseConnect,
    // DatabaseStatement); its text never holds the password.
    void deleteStudyRow(const QString& studyInstanceUID);
};

// The one connection of the run, created on first use.
ArchiveConnection& archiveConnection();

} // namespace morvane
