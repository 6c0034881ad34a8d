#pragma once

#include "imaging/io/ImagingResult.h"

#include <QString>

// A bounded look at an HTML document before anything lays it out: Qt's
// layout takes minutes, or overflows its stack, on tables and lists nested a
// few hundred deep. Our own small tokenizer (tags, attributes with quotes,
// comments, raw text of script and style) follows which elements are open;
// it keeps no more than the budget allows and stops at the first excess.
// Elements whose end tag may be left out (p, li, td, ...) and empty ones
// (br, img, ...) do not nest here; an end tag closes up to its element when
// that is open and is ignored otherwise.
class HtmlNestingBudget {
public:
    // Tables inside each other (16 take seconds to lay out, 20 half a minute).
    static constexpr int MaxNestedTables = 12;
    // Tables and lists inside each other.
    static constexpr int MaxTablesAndLists = 100;
    // Elements of any kind inside each other.
    static constexpr int MaxElements = 500;
    // Characters of an HTML document (a page of HTML is a few KB; the
    // pictures come from their own files).
    static constexpr qsizetype MaxHtmlChars = qsizetype(8) << 20;

    // Success, or NotConverted with a German detail.
    static ImagingResult Check(const QString& html);
};
