#pragma once

#include "foundation/core/JsonValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The reply of the last JSON call of a connection: status and body. It is
// cleared before every request, so it never shows an earlier reply.
class TBRQRestResponse {
public:
    void Clear();
    void Set(int statusCode, const QByteArray& content);

    bool HasReply() const { return m_statusCode > 0; }
    int StatusCode() const { return m_statusCode; }
    const QByteArray& Content() const { return m_content; }
    // The body as text (UTF-8, Windows-1252 when it is not valid UTF-8).
    QString JSONText() const;
    // The body parsed, once per reply; nullptr when it is empty or no JSON.
    const JsonValue* JSONValue() const;

private:
    int m_statusCode = 0;
    QByteArray m_content;
    mutable bool m_parsed = false;
    mutable std::optional<::JsonValue> m_value;
};
