/*
 * Chooses how to read an HTML file's bytes, returning at the first step that settles it: the byte
 * order mark, the label found by HtmlMetaCharset, then the bytes themselves.
 */
#include "imaging/convert/HtmlTextDecoder.h"

#include "foundation/core/Windows1252.h"

#include <QRegularExpression>
#include <QStringDecoder>

QString HtmlMetaCharset(const QByteArray& bytes)
{
    // "[^>]" keeps the match inside one tag, so the word charset in later text is not taken for a
    // label.
    static const QRegularExpression meta(
        QStringLiteral("<meta\\b[^>]*?charset\\s*=\\s*[\"']?\\s*([a-z0-9_:.\\-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // Latin-1 turns each byte into one character, so the search works before the encoding is
    // known.
    const QString head = QString::fromLatin1(bytes.left(4096));
    const QRegularExpressionMatch match = meta.match(head);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

QString DecodeHtmlText(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return decoder.decode(bytes.mid(2));
    }

    const QString label = HtmlMetaCharset(bytes);
    if (label == QLatin1String("utf-8") || label == QLatin1String("utf8"))
        return QString::fromUtf8(bytes);
    // Browsers read every one of these labels as Windows-1252.
    static const QStringList western = { QStringLiteral("windows-1252"), QStringLiteral("cp1252"),
        QStringLiteral("x-cp1252"), QStringLiteral("iso-8859-1"), QStringLiteral("iso8859-1"),
        QStringLiteral("latin1"), QStringLiteral("l1"), QStringLiteral("us-ascii"), QStringLiteral("ascii"),
        QStringLiteral("iso-ir-100"), QStringLiteral("ibm819"), QStringLiteral("cp819") };
    if (western.contains(label))
        return DecodeWindows1252(bytes);
    // Also reached with a label that is in neither group, such as "koi8-r"; the label is then
    // ignored.
    return DecodeUtf8OrWindows1252(bytes);
}
