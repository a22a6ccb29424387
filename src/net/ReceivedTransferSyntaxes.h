#pragma once
// The transfer syntaxes the storage listener accepts an image in: every syntax we can
// keep. Uncompressed first: when a sender offers several syntaxes in one presentation
// context, it must never be asked to compress an image lossily for us. Each image
// otherwise arrives in the syntax it is held in.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace morvane {

inline constexpr const char* receivedTransferSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax,    UID_DeflatedExplicitVRLittleEndianTransferSyntax,
    UID_JPEGProcess14SV1TransferSyntax,     UID_JPEGProcess14TransferSyntax,
    UID_JPEGLSLosslessTransferSyntax,       UID_RLELosslessTransferSyntax,
    UID_JPEG2000LosslessOnlyTransferSyntax, UID_JPEGProcess1TransferSyntax,
    UID_JPEGProcess2_4TransferSyntax,       UID_JPEGLSLossyTransferSyntax,
    UID_JPEG2000TransferSyntax};

} // namespace morvane
