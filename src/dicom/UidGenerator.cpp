#include "dicom/UidGenerator.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofuuid.h>

#include <mutex>

namespace morvane {

QString UidGenerator::GenerateUID() {
    // DCMTK keeps the UUID clock state in statics; one caller at a time.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const OFUUID uuid;
    OFString text;
    uuid.toString(text, OFUUID::ER_RepresentationOID);
    return QString::fromLatin1(text.c_str());
}

UidGenerator& uidGenerator() {
    static UidGenerator generator;
    return generator;
}

} // namespace morvane
