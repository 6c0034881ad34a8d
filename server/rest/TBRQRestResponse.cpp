/*
 * Holds one server reply and parses its body as JSON on first demand, keeping the result until
 * Clear or Set drops it.
 */
#include "server/rest/TBRQRestResponse.h"

#include "foundation/core/JsonReader.h"
#include "foundation/core/Windows1252.h"

void TBRQRestResponse::Clear()
{
    m_statusCode = 0;
    m_content.clear();
    m_parsed = false;
    m_value.reset();
}

void TBRQRestResponse::Set(int statusCode, const QByteArray& content)
{
    Clear();
    m_statusCode = statusCode;
    m_content = content;
}

QString TBRQRestResponse::JSONText() const
{
    return DecodeUtf8OrWindows1252(m_content);
}

const JsonValue* TBRQRestResponse::JSONValue() const
{
    if (!m_parsed) {
        // Set before parsing, so a body that is no JSON is not parsed again.
        m_parsed = true;
        if (!m_content.isEmpty())
            m_value = ParseJson(m_content);
    }
    return m_value ? &*m_value : nullptr;
}
