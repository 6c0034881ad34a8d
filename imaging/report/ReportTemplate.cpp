/*
 * Reads a report layout from XML in one forward pass and keeps it as pages of objects. Pages
 * gather in a local list and are taken over after the whole document has parsed, so a failed load
 * leaves no pages behind. An object without a valid position fails the load, while an unusable
 * margin or font size falls back to its default.
 */
#include "imaging/report/ReportTemplate.h"

#include <QXmlStreamReader>

#include <cmath>

namespace {

// A missing, empty, unreadable or too large number gives false and leaves *value as it was, so a
// caller can preset a default.
bool ReadNumber(const QXmlStreamAttributes& attributes, const char* name, double* value)
{
    const QStringView text = attributes.value(QLatin1String(name));
    if (text.isEmpty())
        return false;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::abs(v) > 10000.0)
        return false;
    *value = v;
    return true;
}

// Anything but exactly "1" or "true" counts as off, including "True" and a missing attribute.
bool ReadFlag(const QXmlStreamAttributes& attributes, const char* name)
{
    const QStringView text = attributes.value(QLatin1String(name));
    return text == QLatin1String("1") || text == QLatin1String("true");
}

} // namespace

bool ReportTemplate::Load(const QByteArray& xml, QString* errorText)
{
    m_pages.clear();
    m_margin = 10.0;
    auto fail = [&](const QString& why) {
        m_pages.clear();
        if (errorText)
            *errorText = why;
        return false;
    };

    QXmlStreamReader reader(xml);
    QList<Page> pages;
    bool inReport = false;
    Page* page = nullptr;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // End tags are passed over, so an object belongs to the page element started last.
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (!inReport) {
            if (name != QLatin1String("report"))
                return fail(QStringLiteral("Die Berichtsvorlage ist ungültig (kein Bericht)."));
            inReport = true;
            double margin = 10.0;
            // A margin below 100 leaves more than 10 mm of the 210 mm paper width, as it is taken
            // off on both sides.
            if (ReadNumber(attributes, "margin", &margin) && margin >= 0 && margin < 100)
                m_margin = margin;
            continue;
        }
        if (name == QLatin1String("page")) {
            pages.append(Page());
            // The pointer is taken anew after each append, because growing the list may move its
            // pages.
            page = &pages.last();
            continue;
        }
        if (!page)
            return fail(QStringLiteral("Die Berichtsvorlage ist ungültig (Objekt außerhalb einer Seite)."));

        Object object;
        bool ok = true;
        if (name == QLatin1String("line")) {
            object.kind = Object::Kind::Line;
            double x2 = 0, y2 = 0;
            ok = ReadNumber(attributes, "x1", &object.x) && ReadNumber(attributes, "y1", &object.y)
                && ReadNumber(attributes, "x2", &x2) && ReadNumber(attributes, "y2", &y2);
            // Stored as an offset, which may be negative: x1 = 50 and x2 = 20 give w = -30. Lines
            // therefore skip the sign check that boxes get.
            object.w = x2 - object.x;
            object.h = y2 - object.y;
        } else {
            // The outcome is judged after the kind is known, so an unknown element is reported by
            // its name even when it also lacks a position.
            ok = ReadNumber(attributes, "x", &object.x) && ReadNumber(attributes, "y", &object.y)
                && ReadNumber(attributes, "w", &object.w) && ReadNumber(attributes, "h", &object.h)
                && object.w >= 0 && object.h >= 0;
            if (name == QLatin1String("frame")) {
                object.kind = Object::Kind::Frame;
            } else if (name == QLatin1String("picture")) {
                object.kind = Object::Kind::Picture;
                object.text = attributes.value(QLatin1String("name")).toString();
                ok = ok && !object.text.isEmpty();
            } else if (name == QLatin1String("text")) {
                object.kind = Object::Kind::Text;
                if (attributes.hasAttribute(QLatin1String("font")))
                    object.font = attributes.value(QLatin1String("font")).toString();
                double size = 10;
                // A size outside the range, such as 0 or 200, is ignored and the object keeps its
                // 10 points.
                if (ReadNumber(attributes, "size", &size) && size > 0 && size < 200)
                    object.size = size;
                object.bold = ReadFlag(attributes, "bold");
                object.underline = ReadFlag(attributes, "underline");
                object.alignRight = attributes.value(QLatin1String("align")) == QLatin1String("right");
                object.wrap = ReadFlag(attributes, "wrap");
                // Read last, because it moves the reader to the end tag while name and attributes
                // belong to the start tag. A child element inside the text sets a reader error,
                // which ends the loop and fails the load below.
                object.text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            } else {
                return fail(QStringLiteral("Die Berichtsvorlage ist ungültig (unbekanntes Objekt %1).")
                                .arg(name.toString()));
            }
        }
        if (!ok)
            return fail(QStringLiteral("Die Berichtsvorlage ist ungültig (Objekt ohne gültige Lage)."));
        page->objects.append(object);
    }
    // A parse error ends the loop just as the end of the document does, so it must be ruled out
    // before the pages are taken over.
    if (reader.hasError())
        return fail(QStringLiteral("Die Berichtsvorlage ist ungültig: %1").arg(reader.errorString()));
    if (pages.isEmpty())
        return fail(QStringLiteral("Die Berichtsvorlage enthält keine Seite."));
    m_pages = pages;
    return true;
}

// A name used by several picture objects appears once for each of them.
QStringList ReportTemplate::PictureNames() const
{
    QStringList names;
    for (const Page& page : m_pages) {
        for (const Object& object : page.objects) {
            if (object.kind == Object::Kind::Picture)
                names.append(object.text);
        }
    }
    return names;
}
