#pragma once
// The procedure names that Error.log writes behind a failure: the name of the handler
// or shared procedure that caught it. Operators and support search the log for them,
// so each is spelled once, here, and every runReported call names one of these.
#include <QLatin1String>

namespace morvane::procedure {

// Handlers of the main window and its buttons carry the window's name in front.
inline constexpr QLatin1String frmMain_Form_Load{"frmMain_Form_Load"};
inline constexpr QLatin1String frmMain_cmdShowStudies_Click{"frmMain_cmdShowStudies_Click"};
inline constexpr QLatin1String frmMain_cmdSend_Click{"frmMain_cmdSend_Click"};
// At start-up: finishing a correction that a crash or a closed window left unfinished.
inline constexpr QLatin1String frmMain_ResumeJob{"frmMain_ResumeJob"};
// Handlers of the grid and the viewer do not.
inline constexpr QLatin1String gridView_ColumnClick{"gridView_ColumnClick"};
inline constexpr QLatin1String gridView_DblClick{"gridView_DblClick"};
inline constexpr QLatin1String dcmViewer_ImageReceivedAsync{"dcmViewer_ImageReceivedAsync"};
inline constexpr QLatin1String dcmViewer_AssociationClosed{"dcmViewer_AssociationClosed"};

inline constexpr QLatin1String frmAuthentification_txtPassword_Change{"frmAuthentification_txtPassword_Change"};
inline constexpr QLatin1String frmAuthentification_cmdOK_Click{"frmAuthentification_cmdOK_Click"};
inline constexpr QLatin1String frmAuthentification_cmdCancel_Click{"frmAuthentification_cmdCancel_Click"};

inline constexpr QLatin1String frmSettings_Form_Load{"frmSettings_Form_Load"};
inline constexpr QLatin1String frmSettings_chkDebug_Click{"frmSettings_chkDebug_Click"};
inline constexpr QLatin1String frmSettings_cmdSave_Click{"frmSettings_cmdSave_Click"};
inline constexpr QLatin1String frmSettings_cmdCancel_Click{"frmSettings_cmdCancel_Click"};

inline constexpr QLatin1String frmPatientSearch_cmdSearch_Click{"frmPatientSearch_cmdSearch_Click"};
inline constexpr QLatin1String frmPatientSearch_cmdTake_Click{"frmPatientSearch_cmdTake_Click"};
inline constexpr QLatin1String frmPatientSearch_cmdCancel_Click{"frmPatientSearch_cmdCancel_Click"};

// Shared procedures that report their own failures.
inline constexpr QLatin1String LoadConfig{"LoadConfig"};
inline constexpr QLatin1String SaveConfig{"SaveConfig"};
inline constexpr QLatin1String FillFields{"FillFields"};
inline constexpr QLatin1String UpdateDB{"UpdateDB"};

} // namespace morvane::procedure
