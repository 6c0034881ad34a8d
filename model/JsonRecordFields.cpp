/*
 * Finds one named scalar in a parsed record and converts its text. The integer, boolean and date
 * readers go through RecordText, so they share its search through arrays.
 */
#include "model/JsonRecordFields.h"

#include "foundation/core/JsonAccessors.h"
#include "foundation/core/JsonValue.h"

QString RecordText(const JsonValue* node, const QString& name)
{
    if (node == nullptr)
        return QString();
    if (node->IsObject())
        return GetJsonString(node, name);
    if (node->IsArray()) {
        // An element whose member is missing or empty does not end the search: for
        // [{"a":""},{"a":"7"}] and the name "a" the result is "7".
        for (const JsonValue& element : node->Items()) {
            const QString text = RecordText(&element, name);
            if (!text.isEmpty())
                return text;
        }
    }
    return QString();
}

int RecordInt(const JsonValue* node, const QString& name, int defaultValue)
{
    return JsonTextToInt(RecordText(node, name), defaultValue);
}

bool RecordBool(const JsonValue* node, const QString& name, bool defaultValue)
{
    const QString text = RecordText(node, name).toLower();
    if (text == u"true")
        return true;
    if (text == u"false")
        return false;
    return defaultValue;
}

TDateTime RecordDateTime(const JsonValue* node, const QString& name)
{
    const QString text = RecordText(node, name).toLower();
    if (text.isEmpty())
        return 0;
    return IsoToDateTime(text);
}
