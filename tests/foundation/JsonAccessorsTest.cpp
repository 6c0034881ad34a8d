/*
 * Checks two families of JSON readers against each other: one takes a parsed value and a name, the
 * other takes JSON text and a path. Tables of names and expected results run through both, so a
 * change in one family that the other lacks shows up as a failure. Most rows read one shared
 * record whose members cover the edge cases. Further tests cover what the families do not share,
 * such as walking arrays, finding nodes and returning a member as JSON text.
 */
#include "foundation/core/JsonAccessors.h"
#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonWriter.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Holds deliberate oddities: "a" occurs twice and "A" differs only in case, 12.50 has a trailing
// zero, and "big" is one above the largest 32-bit int while "min" is exactly the smallest. Adding
// a member is harmless, but changing one affects several tables below.
const char* const kRecord = R"({"s":"x","n":12,"ns":"12","neg":-7,"f":12.50,"half":12.5,"es":"",)"
                            R"("z":null,"o":{"b":"c"},"arr":[1,2],"a":1,"a":2,"A":"upper",)"
                            R"("t":true,"fa":false,"ts":"TRUE","yes":"yes","one":1,"big":2147483648,)"
                            R"("min":-2147483648,"plus":"+5","sp":" 5"})";

// A parse failure is recorded here and a default value returned, so the calling test continues and
// reports its own mismatches too.
JsonValue Record()
{
    auto v = ParseJson(QByteArray(kRecord));
    EXPECT_TRUE(v.has_value());
    return v ? *v : JsonValue();
}

QString Q(const char* s)
{
    return QString::fromUtf8(s);
}

} // namespace

// The object and the path family read the same value text from the same record.
TEST(JsonAccessors, ValueTextBothFamilies)
{
    const JsonValue rec = Record();
    const QString text = Q(kRecord);
    // Numbers keep their spelling (12.50, not 12.5), null reads as the word "null", and objects,
    // arrays and missing names read as empty. The first "a" wins over the second.
    const struct { const char* name; const char* expected; } cases[] = {
        {"s", "x"},     {"n", "12"},    {"f", "12.50"},  {"z", "null"},  {"o", ""},
        {"arr", ""},    {"a", "1"},     {"A", "upper"},  {"t", "true"},  {"fa", "false"},
        {"missing", ""}, {"es", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetJsonString(&rec, Q(c.name)), Q(c.expected)) << c.name;
        EXPECT_EQ(GetJsonPathValue(text, Q(c.name)), Q(c.expected)) << c.name;
    }
    // A null pointer and a value that is not an object both give an empty string, so callers can
    // pass on a failed lookup unchecked.
    EXPECT_EQ(GetJsonString(nullptr, Q("s")), QString());
    const JsonValue notObject = JsonValue::MakeString(Q("s"));
    EXPECT_EQ(GetJsonString(&notObject, Q("s")), QString());
}

TEST(JsonAccessors, IntegersAndBooleans)
{
    const JsonValue rec = Record();
    const QString text = Q(kRecord);
    // 99 is the default passed in the loop and marks each value that is not accepted as an int.
    // Quoted digits count ("12" gives 12, "+5" gives 5), but " 5" with its leading space does not.
    // Fractions are not rounded: 12.5 gives 99. 2147483648 overflows and gives 99, while the
    // smallest int is read exactly; it is written as -2147483647 - 1 because 2147483648 alone does
    // not fit an int.
    const struct { const char* name; int expected; } ints[] = {
        {"n", 12}, {"ns", 12}, {"neg", -7}, {"half", 99}, {"f", 99}, {"es", 99}, {"z", 99}, {"t", 99},
        {"o", 99}, {"missing", 99}, {"a", 1}, {"big", 99}, {"min", -2147483647 - 1}, {"plus", 5}, {"sp", 99},
    };
    for (const auto& c : ints) {
        EXPECT_EQ(GetJsonInt(&rec, Q(c.name), 99), c.expected) << c.name;
        EXPECT_EQ(GetJsonPathInt(text, Q(c.name), 99), c.expected) << c.name;
    }
    // "yes" and "one" appear with both defaults: the result follows the default each time, which
    // shows that they are unrecognised and not read as false. The text "TRUE" counts as true
    // despite its case and quotes.
    const struct { const char* name; bool defaultValue; bool expected; } bools[] = {
        {"t", false, true},  {"ts", false, true}, {"fa", true, false}, {"yes", false, false},
        {"yes", true, true}, {"one", false, false}, {"one", true, true}, {"z", true, true},
        {"missing", true, true}, {"s", false, false},
    };
    for (const auto& c : bools) {
        EXPECT_EQ(GetJsonBool(&rec, Q(c.name), c.defaultValue), c.expected) << c.name;
        EXPECT_EQ(GetJsonPathBool(text, Q(c.name), c.defaultValue), c.expected) << c.name;
    }
}

TEST(JsonAccessors, DateTimesByCharacterPositions)
{
    // The fields are taken from fixed places, so "2024-3-5" fails for lack of leading zeros.
    // Fractions and offsets are ignored: 14:07:09.123+02:00 stays 14:07:09 and is not shifted by
    // two hours. A date without a time means midnight. Impossible dates, hour 24 and values that
    // are not strings give 0, which is thus the sign for "no date".
    const struct { const char* value; TDateTime expected; } cases[] = {
        {"\"2024-03-05T14:07:09Z\"", EncodeDateTime(2024, 3, 5, 14, 7, 9)},
        {"\"2024-03-05T14:07:09.123+02:00\"", EncodeDateTime(2024, 3, 5, 14, 7, 9)},
        {"\"2024-03-05t14:07:09z\"", EncodeDateTime(2024, 3, 5, 14, 7, 9)},
        {"\"2024-03-05\"", EncodeDate(2024, 3, 5)},
        {"\"2024-03-05T\"", EncodeDate(2024, 3, 5)},
        {"\"2024-02-30T10:00:00\"", 0},
        {"\"2024-13-01\"", 0},
        {"\"0000-01-01\"", 0},
        {"\"2024-03-05T24:00:00\"", 0},
        {"\"2024-3-5\"", 0},
        {"\"NULL\"", 0},
        {"\"\"", 0},
        {"null", 0},
        {"20240305", 0},
        {"{\"x\":1}", 0},
    };
    for (const auto& c : cases) {
        // The values carry their own quotes where they need them, so null, a number and an object
        // can go through the same wrapper.
        const QString text = Q("{\"d\":") + Q(c.value) + Q("}");
        const auto obj = ParseJsonText(text);
        // Stops the test on a failed parse, because obj is dereferenced next.
        ASSERT_TRUE(obj) << c.value;
        EXPECT_EQ(GetJsonDateTime(&*obj, Q("d")), c.expected) << c.value;
        EXPECT_EQ(GetJsonPathDateTime(text, Q("d")), c.expected) << c.value;
    }
    EXPECT_EQ(GetJsonDateTime(nullptr, Q("d")), 0.0);
    EXPECT_EQ(GetJsonPathDateTime(Q("{}"), Q("d")), 0.0);
}

TEST(JsonAccessors, PathsAndArrayWalk)
{
    // With an array at the top, the walk takes the first element that gives a non-empty text: ""
    // is passed over and "x" returned. It also enters nested arrays, so "inner" is found before
    // "later". Broken or empty text gives an empty result rather than an error. Indexes count from
    // 0, so a[1].b is 22 and a[2].b is empty. A name that contains a dot needs the ['a.b'] form.
    const struct { const char* text; const char* path; const char* expected; } cases[] = {
        {R"([{"a":""},{"a":"x"},{"a":"y"}])", "a", "x"},
        {R"([1,2,3])", "a", ""},
        {R"([["q",{"a":"inner"}],{"a":"later"}])", "a", "inner"},
        {R"([])", "a", ""},
        {R"([{"a":null}])", "a", "null"},
        {"", "a", ""},
        {"{\"a\":", "a", ""},
        {"[1,", "a", ""},
        {R"("text")", "a", ""},
        {R"({"a":{"b":"c"}})", "a.b", "c"},
        {R"({"a":{"b":"c"}})", "a.x", ""},
        {R"({"a":"s"})", "a.b", ""},
        {R"({"a":[{"b":1},{"b":22}]})", "a[1].b", "22"},
        {R"({"a":[{"b":1},{"b":22}]})", "a[2].b", ""},
        {R"({"a":[[5,6]]})", "a[0][1]", "6"},
        {R"({"a.b":"dotted"})", "['a.b']", "dotted"},
        {R"({"a":1})", "", ""},
        {R"( {"a":"lead"})", "a", "lead"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetJsonPathValue(Q(c.text), Q(c.path)), Q(c.expected)) << c.text << " " << c.path;

    // A malformed path is a programming error and is reported as such.
    EXPECT_THROW(GetJsonPathValue(Q(R"({"a":[1]})"), Q("a[0")), std::invalid_argument);
    // An index has to be a number; compare a[2].b above, where a well-formed index past the end
    // only gives an empty result.
    EXPECT_THROW(GetJsonPathValue(Q(R"({"a":[1]})"), Q("a[x]")), std::invalid_argument);
}

TEST(JsonAccessors, NodesArraysAndPairs)
{
    const JsonValue rec = Record();
    const JsonValue* z = FindJsonPair(&rec, Q("z"));
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(z->IsNull()); // a null member is a node, not "none"
    EXPECT_EQ(FindJsonPair(&rec, Q("missing")), nullptr);
    EXPECT_EQ(FindJsonPair(nullptr, Q("z")), nullptr);
    EXPECT_EQ(FindJsonPair(&rec, Q("a"))->NumberText(), Q("1"));

    const JsonValue* arr = GetJsonArray(&rec, Q("arr"));
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->Size(), 2);
    // A member of another kind is treated like a missing one, so a non-null result is known to be
    // an array.
    EXPECT_EQ(GetJsonArray(&rec, Q("o")), nullptr);
    EXPECT_EQ(GetJsonArray(&rec, Q("missing")), nullptr);
    EXPECT_EQ(GetJsonArray(nullptr, Q("arr")), nullptr);
    const auto nested = ParseJson(QByteArray(R"({"x":{"list":[[1],[2]]}})"));
    ASSERT_TRUE(nested);
    // The name may also be a path: x.list[1] leads to the inner array [2].
    EXPECT_NE(GetJsonArray(&*nested, Q("x.list[1]")), nullptr);

    const QString groups = Q(R"({"name":"n","groups":[{"id":1,"t":"a\"b"}],"d":"x","d":"y","num":1.50})");
    // The result is JSON and not the value text: strings keep their quotes and escapes, and 1.50
    // keeps its zero. That makes "" unambiguous as "not found", since even an empty string member
    // would come back as two quotes.
    EXPECT_EQ(FindJsonPairInText(groups, Q("groups")), Q(R"([{"id":1,"t":"a\"b"}])"));
    EXPECT_EQ(FindJsonPairInText(groups, Q("name")), Q("\"n\""));
    EXPECT_EQ(FindJsonPairInText(groups, Q("d")), Q("\"x\""));
    EXPECT_EQ(FindJsonPairInText(groups, Q("num")), Q("1.50"));
    EXPECT_EQ(FindJsonPairInText(groups, Q("missing")), QString());
    EXPECT_EQ(FindJsonPairInText(Q("[1]"), Q("name")), QString());
    EXPECT_EQ(FindJsonPairInText(Q("not json"), Q("name")), QString());
}

TEST(JsonAccessors, StringsToJsonArray)
{
    EXPECT_EQ(WriteJson(StringsToJsonArray({Q("a"), Q("b")})), QByteArray(R"(["a","b"])"));
    const JsonValue empty = StringsToJsonArray({});
    // No strings still make an array, not null.
    EXPECT_TRUE(empty.IsArray());
    EXPECT_EQ(empty.Size(), 0);
}
