/*
 * Answers small questions about JSON request bodies and writes JSON string literals. Both readers
 * parse the whole text anew through one helper, which accepts nothing but an object, so broken
 * text and a missing member give the caller an empty result rather than an error. No state is kept
 * between calls.
 */
#include "tools/testserver/RequestJson.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstdio>

namespace tervan::testserver {

namespace {

// Numbers arrive as their digits, so 12 and "12" read alike and long ids lose no precision.
// Iterative parsing keeps deep nesting off the call stack.
constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;

bool ParseObject(const std::string& body, rapidjson::Document& document)
{
    document.Parse<kFlags>(body.data(), body.size());
    return !document.HasParseError() && document.IsObject();
}

} // namespace

bool IsJsonObjectText(const std::string& body)
{
    rapidjson::Document document;
    return ParseObject(body, document);
}

std::optional<std::string> JsonMemberText(const std::string& body, const std::string& name)
{
    rapidjson::Document document;
    if (!ParseObject(body, document))
        return std::nullopt;
    // FindMember returns the first of duplicate names.
    const auto member = document.FindMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    if (member == document.MemberEnd() || !member->value.IsString())
        return std::nullopt;
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

std::string JsonQuote(const std::string& text)
{
    std::string result = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': result += "\\\""; break;
        case '\\': result += "\\\\"; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(c));
                result += buffer;
            } else {
                result += c;
            }
        }
    }
    return result + "\"";
}

} // namespace tervan::testserver
