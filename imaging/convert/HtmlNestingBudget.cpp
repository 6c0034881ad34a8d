/*
 * Walks an HTML text once, tag by tag, and fails at the first tag that leaves too many elements,
 * tables or lists open inside each other. An opening tag that nests goes on a stack, and an end
 * tag takes its element off again with whatever was opened inside it. Two running totals, of
 * tables and of lists, move in step with the stack, so a limit costs one comparison. A count per
 * name lets an end tag without a partner be dropped without searching the stack.
 */
#include "imaging/convert/HtmlNestingBudget.h"

#include <QHash>
#include <QStringView>

#include <vector>

namespace {

// A name ends at the first other character, so "<td/>" gives "td", while the colon keeps a
// prefixed name such as "o:p" whole.
bool IsNameChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char(':');
}

// Ignores case, because names are compared as they stand in the document: "TABLE" matches "table".
bool OneOf(QStringView name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Empty elements and those whose end tag may be left out: they never hold
// the document's nesting.
bool Nests(QStringView name)
{
    return !OneOf(name, { "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
                          "source", "track", "wbr", "p", "li", "dt", "dd", "tr", "td", "th", "thead", "tbody",
                          "tfoot", "option", "colgroup", "caption", "html", "head", "body" });
}

bool IsList(QStringView name)
{
    return OneOf(name, { "ul", "ol", "dl", "menu", "dir" });
}

// One entry of the stack. The name is a view into the text given to Check, so an entry must not
// outlive that string. The two flags are set on the push, so that a pop can undo the totals
// without comparing names again.
struct Open {
    QStringView name;
    bool table;
    bool list;
};

ImagingResult TooDeep(const QString& what, int limit)
{
    return ImagingResult::Failure(ImagingCode::NotConverted,
        QStringLiteral("Es ist zu tief verschachtelt (mehr als %1 Ebenen %2).").arg(limit).arg(what));
}

} // namespace

ImagingResult HtmlNestingBudget::Check(const QString& html)
{
    // The size in the message is rounded up: 8388609 characters, one above the limit, read as 9 MB
    // and not as a puzzling 8 MB.
    if (html.size() > MaxHtmlChars)
        return ImagingResult::Failure(ImagingCode::NotConverted,
            QStringLiteral("Es ist mit %1 MB größer als die erlaubten %2 MB.")
                .arg((html.size() + (1 << 20) - 1) >> 20)
                .arg(MaxHtmlChars >> 20));
    const QStringView text(html);
    const qsizetype n = text.size();
    std::vector<Open> open;
    open.reserve(64);
    // How many of each name are open: an end tag of none is passed in one look.
    QHash<QString, int> openByName;
    int tables = 0;
    int lists = 0;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = text.indexOf(QLatin1Char('<'), i);
        if (lt < 0 || lt + 1 >= n)
            break;
        i = lt + 1;
        const QChar c = text[i];
        // Must come before the general "<!" case below: a comment may hold ">" and ends only at
        // "-->".
        if (text.mid(i).startsWith(QLatin1String("!--"))) {
            const qsizetype end = text.indexOf(QLatin1String("-->"), i + 3);
            i = end < 0 ? n : end + 3;
            continue;
        }
        if (c == QLatin1Char('!') || c == QLatin1Char('?')) {
            const qsizetype end = text.indexOf(QLatin1Char('>'), i);
            i = end < 0 ? n : end + 1;
            continue;
        }
        const bool closing = c == QLatin1Char('/');
        if (closing)
            ++i;
        const qsizetype nameStart = i;
        while (i < n && IsNameChar(text[i]))
            ++i;
        const QStringView name = text.mid(nameStart, i - nameStart);
        if (name.isEmpty() || !name[0].isLetter())
            continue; // a "<" in text
        // Attributes up to the tag's end; quoted values may hold ">".
        bool selfClosing = false;
        while (i < n && text[i] != QLatin1Char('>')) {
            const QChar q = text[i];
            if (q == QLatin1Char('"') || q == QLatin1Char('\'')) {
                const qsizetype end = text.indexOf(q, i + 1);
                i = end < 0 ? n : end + 1;
                continue;
            }
            // Only the last character outside quotes counts: "<br/>" leaves this true, while in
            // "<a href=x/y>" the "y" sets it back to false.
            selfClosing = q == QLatin1Char('/');
            ++i;
        }
        // If the text ends inside the tag, i becomes n + 1, which still ends the loop.
        ++i; // past ">"
        if (closing) {
            if (openByName.value(name.toString().toLower()) == 0)
                continue;
            // Searched from the top, so the innermost element of that name is the one closed.
            for (std::size_t k = open.size(); k-- > 0;) {
                if (open[k].name.compare(name, Qt::CaseInsensitive) == 0) {
                    // With div, ul and b open, "</div>" removes all three, and lists drops by one
                    // for the ul.
                    for (std::size_t m = k; m < open.size(); ++m) {
                        tables -= open[m].table ? 1 : 0;
                        lists -= open[m].list ? 1 : 0;
                        --openByName[open[m].name.toString().toLower()];
                    }
                    open.resize(k);
                    break;
                }
            }
            continue;
        }
        // Script and style hold text up to their end tag, not elements.
        if (OneOf(name, { "script", "style", "textarea", "title" }) && !selfClosing) {
            const QString endTag = QStringLiteral("</") + name.toString();
            const qsizetype end = text.indexOf(endTag, i, Qt::CaseInsensitive);
            // Stops at the end tag, not behind it. The next round reads it as an ordinary end tag
            // and drops it, since these names are not put on the stack.
            i = end < 0 ? n : end;
            continue;
        }
        if (selfClosing || !Nests(name))
            continue;
        const bool table = name.compare(QLatin1String("table"), Qt::CaseInsensitive) == 0;
        const bool list = IsList(name);
        open.push_back({ name, table, list });
        ++openByName[name.toString().toLower()];
        tables += table ? 1 : 0;
        lists += list ? 1 : 0;
        // Checked after the push: the twelfth nested table passes, the thirteenth fails.
        if (tables > MaxNestedTables)
            return TooDeep(QStringLiteral("von Tabellen"), MaxNestedTables);
        // Tables count here too: 12 tables and 88 lists pass, one more list fails.
        if (tables + lists > MaxTablesAndLists)
            return TooDeep(QStringLiteral("von Tabellen oder Listen"), MaxTablesAndLists);
        if (int(open.size()) > MaxElements)
            return TooDeep(QStringLiteral("von Elementen"), MaxElements);
    }
    return ImagingResult::Success();
}
