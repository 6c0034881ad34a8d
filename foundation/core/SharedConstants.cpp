#include "foundation/core/SharedConstants.h"

QString MangelStatusText(int status)
{
    switch (status) {
    case dfOk: return QStringLiteral("OK");
    case dfCorrectedUploaded: return QStringLiteral("Von der Praxis korrigiert und hochgeladen.");
    case dfDefectFound: return QStringLiteral("Mangel festgestellt");
    case dfCorrectedNotUploaded: return QStringLiteral("Von der Praxis korrigiert, noch nicht hochgeladen.");
    case dfCorrectionConfirmed: return QString::fromUtf8("Mangelbeseitigung von ZÄK bestätigt.");
    default: return QString();
    }
}

int ParseToothNumber(const QString& text)
{
    if (text == BITEWING_LEFT)
        return 2;
    if (text == BITEWING_RIGHT)
        return 1;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}
