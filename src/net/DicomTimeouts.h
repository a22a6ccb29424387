#pragma once
// The fixed network timeouts of every DICOM exchange with the archive. A dead or
// silent peer ends in an error report within these bounds, never in a hang.

namespace morvane::DicomTimeouts {

// Opening the TCP connection and receiving the answer to the association request.
// The archive sits on the hospital network: a healthy one answers within a second.
inline constexpr int AssociationSeconds = 10;

// Waiting for each DIMSE message (a C-FIND answer, a C-MOVE progress response, a
// C-STORE response, the next PDU of a data set). Long enough for an archive that
// fetches a study from slow storage before its first answer.
inline constexpr int MessageSeconds = 30;

// The listener's wait for the archive to open its association after a C-MOVE
// request, and for each message on that association.
inline constexpr int IncomingAssociationSeconds = 30;

// The archive hears an image was kept once it is in its spool file and read back;
// handing it to the list and the viewer follows. Once the C-MOVE has ended, the
// retrieval waits this long at most for the last hand-on before it counts the image
// as lost.
inline constexpr int SpoolReadBackSeconds = 10;

} // namespace morvane::DicomTimeouts
