#pragma once
// Inside dicom only: how the data layer's error texts name a tag. The two spellings
// are those the operator's texts have always shown, so each stays as it is.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>

#include <QString>

namespace morvane {

// "(0010,0010)", hexadecimal digits in capitals: how a correction names a tag.
inline QString tagText(const DcmTagKey& key) {
    return QStringLiteral("(%1,%2)")
        .arg(key.getGroup(), 4, 16, QLatin1Char('0'))
        .arg(key.getElement(), 4, 16, QLatin1Char('0'))
        .toUpper();
}

// "(0010,0010) PatientName": DCMTK's spelling of the key with the dictionary's name,
// how reading and writing a data set name a tag.
inline QString namedTagText(const DcmTagKey& key) {
    DcmTag tag(key);
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(key.toString().c_str()), QString::fromLatin1(tag.getTagName()));
}

} // namespace morvane
