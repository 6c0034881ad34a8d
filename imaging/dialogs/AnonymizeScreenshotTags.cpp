#include "imaging/dialogs/AnonymizeScreenshotTags.h"

#include "imaging/io/DicomTagList.h"

bool AnonymizeScreenshotTags(DicomTagList& tags)
{
    const QString anonymous = QStringLiteral("Anonymous^Anonymous");
    bool ok = tags.SetTagString(0x0010, 0x0010, anonymous);
    ok = tags.SetTagString(0x0010, 0xEE97, anonymous) && ok;
    ok = tags.SetTagString(0x0012, 0x0062, QStringLiteral("YES")) && ok;
    return ok;
}
