/*
 * Checks the JSON tree, its reader and its writer, mostly by parsing text, inspecting the nodes
 * and writing them back. The central rule is that nothing is normalised: member order, duplicate
 * names and the spelling of numbers survive the round trip. The reader is strict about syntax and
 * nesting but lenient about encoding, while the writer emits plain ASCII on one line. The last
 * test covers appending a member to existing text, which leaves the bytes already there untouched.
 */
#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonValue.h"
#include "foundation/core/JsonWriter.h"

#include <gtest/gtest.h>

namespace {

// Reports the text and the reader's message when parsing fails, then returns a default value so
// that the calling test can fail on its own checks without dereferencing an empty result.
JsonValue Parse(const char* text)
{
    QString error;
    auto v = ParseJson(QByteArray(text), &error);
    EXPECT_TRUE(v.has_value()) << text << ": " << error.toStdString();
    return v ? *v : JsonValue();
}

} // namespace

TEST(JsonTree, KeepsOrderDuplicatesAndNumberText)
{
    // The number with 30 digits fits neither a 64-bit integer nor a double exactly, so it only
    // survives if the text itself is stored.
    const JsonValue v = Parse(R"({"b":1,"a":"x","b":2,"n":12.50,"e":1E+3,"big":123456789012345678901234567890})");
    ASSERT_TRUE(v.IsObject());
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(v.Members().size(), 6u);
    EXPECT_EQ(v.Members()[0].first, QStringLiteral("b"));
    EXPECT_EQ(v.Members()[1].first, QStringLiteral("a"));
    EXPECT_EQ(v.Members()[2].first, QStringLiteral("b"));
    EXPECT_EQ(v.Find(QStringLiteral("b"))->NumberText(), QStringLiteral("1")); // first of duplicates
    EXPECT_EQ(v.Find(QStringLiteral("n"))->NumberText(), QStringLiteral("12.50"));
    EXPECT_EQ(v.Find(QStringLiteral("e"))->NumberText(), QStringLiteral("1E+3"));
    EXPECT_EQ(v.Find(QStringLiteral("big"))->NumberText(), QStringLiteral("123456789012345678901234567890"));
    EXPECT_EQ(v.Find(QStringLiteral("B")), nullptr); // names are case-sensitive
    // Written back byte for byte.
    EXPECT_EQ(WriteJson(v), QByteArray(R"({"b":1,"a":"x","b":2,"n":12.50,"e":1E+3,"big":123456789012345678901234567890})"));
}

TEST(JsonTree, ScalarsAndValueText)
{
    const JsonValue v = Parse(R"({"s":"t\u00e4xt\n","t":true,"f":false,"z":null,"o":{},"a":[1,2]})");
    const struct { const char* name; JsonKind kind; QString text; } cases[] = {
        {"s", JsonKind::String, QString::fromUtf8("täxt\n")},
        {"t", JsonKind::Bool, QStringLiteral("true")},
        {"f", JsonKind::Bool, QStringLiteral("false")},
        {"z", JsonKind::Null, QStringLiteral("null")},
        {"o", JsonKind::Object, QString()},
        {"a", JsonKind::Array, QString()},
    };
    for (const auto& c : cases) {
        const JsonValue* m = v.Find(QString::fromLatin1(c.name));
        // Stops before the null pointer would be dereferenced.
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(m->Kind(), c.kind) << c.name;
        EXPECT_EQ(m->ValueText(), c.text) << c.name;
    }
    EXPECT_EQ(v.Find(QStringLiteral("a"))->At(1)->ToInt64(), 2);
    // Indexes start at 0, so an array of two ends at 1; reading past it gives a null pointer.
    EXPECT_EQ(v.Find(QStringLiteral("a"))->At(2), nullptr);
}

TEST(JsonTree, RejectsBrokenInput)
{
    // Each row breaks one rule, among them a trailing comma, text after the document, single
    // quotes, a leading zero, a point without digits, an unknown escape and half of a surrogate
    // pair.
    const char* cases[] = {
        "", "   ", "{", "{\"a\":}", "{\"a\":1,}", "[1,2", "{\"a\":1} x", "{'a':1}", "{\"a\":01}",
        "{\"a\":1.}", "{\"a\":NaN}", "{\"a\":\"\\x\"}", "{\"a\":\"\\ud800\"}", "nul",
    };
    for (const char* text : cases) {
        QString error;
        EXPECT_FALSE(ParseJson(QByteArray(text), &error).has_value()) << text;
        // Callers may show the message, so a refusal without one counts as a failure.
        EXPECT_FALSE(error.isEmpty()) << text;
    }
    // Text after a NUL byte is refused, too.
    EXPECT_FALSE(ParseJson(QByteArray("{\"a\":1}\0x", 9)).has_value());
    // White space around the document is fine.
    EXPECT_TRUE(ParseJson(QByteArray(" \r\n{\"a\":1}\r\n")).has_value());
    // A document may be a single scalar; it need not be an object or array.
    EXPECT_TRUE(ParseJson(QByteArray("7")).has_value());
    // Numbers keep their text up to the double range; beyond it the reader refuses them.
    const auto edge = ParseJson(QByteArray("[1e308,-0,-1E-400,0.000000000000000000001]"));
    // -1E-400 is too small for a double and would round to zero, yet it is accepted and keeps its
    // text. Only overflow, as in 1e400 below, is refused.
    ASSERT_TRUE(edge);
    EXPECT_EQ(WriteJson(*edge), QByteArray("[1e308,-0,-1E-400,0.000000000000000000001]"));
    EXPECT_FALSE(ParseJson(QByteArray("[1e400]")).has_value());
}

TEST(JsonTree, NestingLimit)
{
    // Exactly the limit is still accepted and one level more is refused, so the two cases pin the
    // boundary from both sides.
    QByteArray ok = QByteArray(kJsonMaxNesting, '[') + QByteArray(kJsonMaxNesting, ']');
    EXPECT_TRUE(ParseJson(ok).has_value());
    QByteArray deep = QByteArray(kJsonMaxNesting + 1, '[') + QByteArray(kJsonMaxNesting + 1, ']');
    QString error;
    EXPECT_FALSE(ParseJson(deep, &error).has_value());
    // The brackets are balanced, so the message has to name the depth and not a syntax error.
    EXPECT_TRUE(error.contains(QStringLiteral("deeper"))) << error.toStdString();
    // Far deeper input is refused without exhausting the stack.
    EXPECT_FALSE(ParseJson(QByteArray(1000000, '[')).has_value());
}

TEST(JsonTree, EncodingFallbackAndBom)
{
    // Side files written by older installations hold Windows-1252 bytes.
    auto v = ParseJson(QByteArray("{\"nachname\":\"M\xFCller\"}"));
    // The lone byte FC cannot occur in UTF-8, so the reader falls back to Windows-1252, where it
    // is ü.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Find(QStringLiteral("nachname"))->StringValue(), QString::fromUtf8("Müller"));
    // Here the byte order mark is dropped and C3 BC read as one UTF-8 character. Using the
    // fallback would give two characters instead of ü.
    v = ParseJson(QByteArray("\xEF\xBB\xBF{\"nachname\":\"M\xC3\xBCller\"}"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Find(QStringLiteral("nachname"))->StringValue(), QString::fromUtf8("Müller"));
    // Outside the 16-bit range, the character takes two units in a QString, and both have to
    // survive.
    v = ParseJsonText(QString::fromUtf8("{\"a\":\"\U0001F600\"}"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Find(QStringLiteral("a"))->StringValue(), QString::fromUtf8("\U0001F600"));
}

TEST(JsonTree, WriterIsOneAsciiLine)
{
    // Builds the tree by hand, without the reader, so that the expected text tests the writer
    // alone.
    JsonValue o = JsonValue::MakeObject();
    o.Append(QStringLiteral("typ"), JsonValue::MakeNumber(qint64(3)));
    o.Append(QStringLiteral("name"), JsonValue::MakeString(QString::fromUtf8("Zahnärztin \"A\"\n\t\\/\x01 €\U0001F600")));
    // Append returns a reference to the stored member, so filling inner changes o itself.
    JsonValue& inner = o.Append(QStringLiteral("volume"), JsonValue::MakeObject());
    inner.Append(QStringLiteral("x"), JsonValue::MakeNumberText(QStringLiteral("12.50")));
    JsonValue arr = JsonValue::MakeArray();
    arr.Push(JsonValue::MakeBool(true));
    arr.Push(JsonValue::MakeNull());
    arr.Push(JsonValue::MakeNumber(0.1));
    o.Append(QStringLiteral("list"), arr);
    // A second "typ" is added, not merged: Append does not look for an existing name.
    o.Append(QStringLiteral("typ"), JsonValue::MakeNumber(qint64(-4)));

    const QByteArray out = WriteJson(o);
    EXPECT_EQ(out, QByteArray(R"({"typ":3,"name":"Zahn\u00e4rztin \"A\"\n\t\\/\u0001 \u20ac\ud83d\ude00",)"
                              R"("volume":{"x":12.50},"list":[true,null,0.1],"typ":-4})"));
    for (char c : out)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    // And it reads back into the same tree.
    const auto back = ParseJson(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, o);
}

TEST(JsonTree, BuildersAndSet)
{
    // Text that is not a valid JSON number, and infinity, become null, so the writer cannot be
    // made to emit an invalid number.
    EXPECT_TRUE(JsonValue::MakeNumberText(QStringLiteral("1.")).IsNull());
    EXPECT_TRUE(JsonValue::MakeNumberText(QStringLiteral("abc")).IsNull());
    EXPECT_TRUE(JsonValue::MakeNumber(std::numeric_limits<double>::infinity()).IsNull());
    EXPECT_EQ(JsonValue::MakeNumber(2.5).NumberText(), QStringLiteral("2.5"));
    EXPECT_EQ(JsonValue::MakeNumberText(QStringLiteral("-0.5e-3")).ToDouble(), -0.0005);
    // A fraction gives no integer at all instead of being cut to 1.
    EXPECT_FALSE(JsonValue::MakeNumberText(QStringLiteral("1.5")).ToInt64());

    // Starts as a null value; the first Append turns it into an object.
    JsonValue o;
    o.Append(QStringLiteral("a"), JsonValue::MakeNumber(qint64(1)));
    o.Append(QStringLiteral("a"), JsonValue::MakeNumber(qint64(2)));
    // Set replaces the first "a" in place and leaves the second alone. A name not yet present,
    // like "b", goes to the end.
    o.Set(QStringLiteral("a"), JsonValue::MakeString(QStringLiteral("x")));
    o.Set(QStringLiteral("b"), JsonValue::MakeNull());
    EXPECT_EQ(WriteJson(o), QByteArray(R"({"a":"x","a":2,"b":null})"));
    EXPECT_EQ(WriteJson(JsonValue()), QByteArray("null"));
    EXPECT_EQ(WriteJson(JsonValue::MakeArray()), QByteArray("[]"));
}

TEST(JsonTree, AppendMemberKeepsEveryByte)
{
    const JsonValue stamp = JsonValue::MakeString(QStringLiteral("2025-01-15T10:00:00.000"));
    // The new member goes in directly before the closing brace, with a comma only if the object
    // already has members. Spaces, the trailing line break and the FC byte stay as they were;
    // parsing and rewriting would lose the spaces and turn that byte into an escape. The last row
    // has a brace inside a string, which must not be taken for the end.
    const struct { QByteArray in; QByteArray out; } cases[] = {
        {QByteArray("{\"typ\":3,\"n\":\"M\xFCller\"}\r\n"),
         QByteArray("{\"typ\":3,\"n\":\"M\xFCller\",\"upload_date\":\"2025-01-15T10:00:00.000\"}\r\n")},
        {QByteArray("{ \"a\" : 1.50 }"), QByteArray("{ \"a\" : 1.50 ,\"upload_date\":\"2025-01-15T10:00:00.000\"}")},
        {QByteArray("{}"), QByteArray("{\"upload_date\":\"2025-01-15T10:00:00.000\"}")},
        {QByteArray(" { } \n"), QByteArray(" { \"upload_date\":\"2025-01-15T10:00:00.000\"} \n")},
        {QByteArray("{\"s\":\"}\"}"), QByteArray("{\"s\":\"}\",\"upload_date\":\"2025-01-15T10:00:00.000\"}")},
    };
    for (const auto& c : cases) {
        const auto out = AppendJsonMember(c.in, QStringLiteral("upload_date"), stamp);
        ASSERT_TRUE(out) << c.in.constData();
        EXPECT_EQ(*out, c.out);
    }
    // Stamping twice keeps both, the older first.
    const auto once = AppendJsonMember("{\"a\":1}", QStringLiteral("d"), JsonValue::MakeString(QStringLiteral("1")));
    const auto twice = AppendJsonMember(*once, QStringLiteral("d"), JsonValue::MakeString(QStringLiteral("2")));
    EXPECT_EQ(*twice, QByteArray(R"({"a":1,"d":"1","d":"2"})"));
    // No object, no change.
    for (const char* bad : {"[1]", "", "{\"a\":", "\"x\""}) {
        // Declared inside the loop, so a message from one input cannot satisfy the check for the
        // next.
        QString error;
        EXPECT_FALSE(AppendJsonMember(QByteArray(bad), QStringLiteral("d"), stamp, &error)) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
}
