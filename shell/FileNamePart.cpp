/*
 * Replaces unsuitable characters one for one, so "A/B\C" becomes "A_B_C" with its length
 * unchanged.
 */
#include "shell/FileNamePart.h"

QString FileNamePart(const QString& text)
{
    QString part = text;
    for (QChar& c : part)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    return part;
}
