#pragma once
#include <QString>

namespace morvane {

// UUID-derived UIDs under the root "2.25" (ISO/IEC 9834-8): unique across
// processes and machines without a registered root, at most 64 characters.
class UidGenerator {
public:
    QString GenerateUID();
};

// The one generator of the run, created on first use.
UidGenerator& uidGenerator();

} // namespace morvane
