#pragma once

#include <optional>
#include <string>

namespace tervan::testserver {

// The few looks into request bodies that the built-in practice model needs.
// Duplicate members are accepted; the first one counts.
bool IsJsonObjectText(const std::string& body);
// The text of a string member or the digits of a number member; nothing when missing or of another kind.
std::optional<std::string> JsonMemberText(const std::string& body, const std::string& name);

// A JSON string literal (quotes included) for text in UTF-8.
std::string JsonQuote(const std::string& text);

} // namespace tervan::testserver
