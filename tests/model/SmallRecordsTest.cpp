// Key/text entries, documentation kinds, the user account and the device
// master record: reading with the accessor rules, copying, clearing.

#include "model/TBRQDeviceEntryClass.h"
#include "model/TBRQDokuArtClass.h"
#include "model/TBRQEntryClass.h"
#include "model/TBRQZyklusDeviceDokuClass.h"
#include "model/TDjangoUserClass.h"

#include "tests/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using modeltest::ParseOrFail;

namespace {

TEST(EntryRecord, ReadsByAccessorRules)
{
    // The rows show the reading rules. The text "10" counts as a number, 12.5 gives 0 because it
    // is no integer, and an object read as text gives an empty string. Of repeated members the
    // first wins, and names must match in case. With an array each member is looked up across the
    // elements: the empty text01 of the first is passed over, so both values come from the second.
    struct Case {
        const char* json;
        int keynr;
        const char* text01;
    } cases[] = {
        {R"({"keynr":"10","text01":5})", 10, "5"},
        {"null", 0, ""},
        {R"({"keynr":12.5,"text01":null})", 0, "null"},
        {R"({"keynr":-7,"text01":{"a":1}})", -7, ""},
        {R"({"keynr":1,"keynr":2,"text01":"first","text01":"second"})", 1, "first"},
        {R"({"KEYNR":3,"Text01":"x"})", 0, ""},
        {R"([{"text01":""},{"keynr":4,"text01":"from array"}])", 4, "from array"},
    };
    for (const Case& c : cases) {
        TBRQEntryClass entry;
        // Values no row expects, so a field that the reader leaves untouched shows up as a failure
        // instead of passing as a default.
        entry.keynr = 99;
        entry.text01 = QStringLiteral("old");
        const JsonValue value = ParseOrFail(c.json);
        entry.ReadFromJSON(&value);
        EXPECT_EQ(entry.keynr, c.keynr) << c.json;
        EXPECT_EQ(entry.text01, QString::fromUtf8(c.text01)) << c.json;
    }
}

TEST(EntryRecord, AssignAndClear)
{
    TBRQEntryClass source;
    source.keynr = 5;
    source.text01 = QStringLiteral("Kammer");
    source.userdatum = 45000.5;
    TBRQEntryClass copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.keynr, 5);
    EXPECT_EQ(copy.text01, QStringLiteral("Kammer"));
    EXPECT_DOUBLE_EQ(copy.userdatum, 45000.5);
    // A null source is ignored and does not clear the target.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.keynr, 5);
    copy.Clear();
    EXPECT_EQ(copy.keynr, 0);
    EXPECT_TRUE(copy.text01.isEmpty());
    EXPECT_DOUBLE_EQ(copy.userdatum, 0);
}

TEST(DokuArtRecord, ReadsEveryFieldAndOverwritesMissingOnes)
{
    TBRQDokuArtClass kind;
    const JsonValue full = ParseOrFail(
        R"({"keynr":3,"text01":"Konstanz","analogtext":"Film","digitaltext":"Sensor","userdatum":"2024-03-05T14:07:09Z"})");
    kind.ReadFromJSON(&full);
    EXPECT_EQ(kind.keynr, 3);
    EXPECT_EQ(kind.analogtext, QStringLiteral("Film"));
    EXPECT_EQ(kind.digitaltext, QStringLiteral("Sensor"));
    EXPECT_DOUBLE_EQ(kind.userdatum, EncodeDateTime(2024, 3, 5, 14, 7, 9));

    TBRQDokuArtClass copy;
    copy.Assign(&kind);
    EXPECT_EQ(copy.text01, QStringLiteral("Konstanz"));
    EXPECT_DOUBLE_EQ(copy.userdatum, kind.userdatum);

    // The same record is read again, so this is no merge: whatever the second JSON lacks goes back
    // to its default.
    const JsonValue partial = ParseOrFail(R"({"keynr":4})");
    kind.ReadFromJSON(&partial);
    EXPECT_EQ(kind.keynr, 4);
    EXPECT_TRUE(kind.text01.isEmpty());
    EXPECT_TRUE(kind.analogtext.isEmpty());
    EXPECT_DOUBLE_EQ(kind.userdatum, 0);
}

TEST(DocumentRecord, KindsNullsAndIndependentCopies)
{
    // Held by pointer so that it can be destroyed before the copy is checked; a copy that still
    // leaned on its source would then be exposed.
    auto source = std::make_unique<TBRQZyklusDeviceDokuClass>();
    const JsonValue value = ParseOrFail(R"({"zyklusgeraetdokuid":"D1","mahnung2":null,"mahnung1":"",
        "DokuartEntries":[{"keynr":1,"text01":"A"},{"keynr":2,"text01":"B"}]})");
    source->ReadFromJSON(&value);
    // There is one kind record for the whole array. Each element is read into it in turn, so key 1
    // is overwritten by key 2.
    EXPECT_EQ(source->DokuartEntries.keynr, 2);
    EXPECT_DOUBLE_EQ(source->mahnung1, 0);
    EXPECT_DOUBLE_EQ(source->mahnung2, 0);

    // An empty kind list, or a kind member that is no array, keeps the kind.
    for (const char* json : {R"({"DokuartEntries":[]})", R"({"DokuartEntries":{"keynr":9}})"}) {
        const JsonValue v = ParseOrFail(json);
        source->ReadFromJSON(&v);
        EXPECT_EQ(source->DokuartEntries.keynr, 2) << json;
    }
    EXPECT_TRUE(source->zyklusgeraetdokuid.isEmpty()); // scalars always assigned

    source->zyklusgeraetdokuid = QStringLiteral("D2");
    TBRQZyklusDeviceDokuClass copy;
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.zyklusgeraetdokuid.isEmpty());
    copy.Assign(source.get());
    source.reset();
    EXPECT_EQ(copy.zyklusgeraetdokuid, QStringLiteral("D2"));
    EXPECT_EQ(copy.DokuartEntries.text01, QStringLiteral("B"));
}

TEST(UserRecord, ParseUserJsonRules)
{
    TDjangoUserClass user;
    user.ParseUserJson(QStringLiteral(R"({"id":5,"username":"u","groups":[{"name":"x"},{"id":7,"name":"y"}],
        "is_active":"TRUE","is_staff":"yes","is_superuser":"true","date_joined":"2024-03-05"})"));
    EXPECT_EQ(user.id, 5);
    // The array walk takes the first non-empty value of each member.
    EXPECT_EQ(user.group_id, 7);
    EXPECT_EQ(user.group_name, QStringLiteral("x"));
    EXPECT_TRUE(user.is_active);
    EXPECT_FALSE(user.is_staff);
    EXPECT_TRUE(user.is_superuser);
    EXPECT_DOUBLE_EQ(user.date_joined, EncodeDate(2024, 3, 5));

    // "null" leaves everything; a user without "groups" keeps the group.
    user.ParseUserJson(QStringLiteral("null"));
    EXPECT_EQ(user.id, 5);
    user.ParseUserJson(QStringLiteral(R"({"id":6})"));
    EXPECT_EQ(user.id, 6);
    EXPECT_TRUE(user.username.isEmpty());
    // Only the group outlives a read without its member; the user name, a plain scalar, was
    // emptied by the same call.
    EXPECT_EQ(user.group_id, 7);
    EXPECT_FALSE(user.is_superuser);

    // A single group object gives its own values; an empty array clears them.
    user.ParseUserJson(QStringLiteral(R"({"groups":{"id":"8","name":"solo"}})"));
    EXPECT_EQ(user.group_id, 8);
    EXPECT_EQ(user.group_name, QStringLiteral("solo"));
    user.ParseUserJson(QStringLiteral(R"({"groups":[]})"));
    // An empty list clears the group, whereas an empty list of documentation kinds keeps the kind
    // read earlier.
    EXPECT_EQ(user.group_id, 0);
    EXPECT_TRUE(user.group_name.isEmpty());

    // Text that is no JSON resets the fields but not the group.
    user.ParseUserJson(QStringLiteral(R"({"id":1,"groups":[{"id":2,"name":"g"}]})"));
    user.ParseUserJson(QStringLiteral("{broken"));
    // Compare this with the text "null" above, which left the id at 5: text that does not parse is
    // read like an object without members, so the id becomes 0 and the group stays.
    EXPECT_EQ(user.id, 0);
    EXPECT_EQ(user.group_id, 2);
}

TEST(UserRecord, AssignCopiesEveryFlagAndClearResets)
{
    TDjangoUserClass source;
    // All three flags are true, so a flag that is forgotten in the copy would stand out against
    // the default false.
    source.ParseUserJson(QStringLiteral(R"({"id":3,"username":"a","email":"e","first_name":"f","last_name":"l",
        "groups":[{"id":4,"name":"g"}],"is_staff":true,"is_active":true,"is_superuser":true,
        "date_joined":"2021-01-02T03:04:05","last_login":"2022-01-02T03:04:05"})"));
    TDjangoUserClass copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.id, 3);
    EXPECT_EQ(copy.last_name, QStringLiteral("l"));
    EXPECT_EQ(copy.group_id, 4);
    EXPECT_EQ(copy.group_name, QStringLiteral("g"));
    EXPECT_TRUE(copy.is_staff);
    EXPECT_TRUE(copy.is_active);
    EXPECT_TRUE(copy.is_superuser);
    EXPECT_DOUBLE_EQ(copy.last_login, EncodeDateTime(2022, 1, 2, 3, 4, 5));
    copy.Clear();
    EXPECT_FALSE(copy.is_superuser);
    EXPECT_EQ(copy.group_id, 0);
    EXPECT_DOUBLE_EQ(copy.date_joined, 0);
}

TEST(DeviceMasterRecord, TypeKeysAndSecondElement)
{
    TBRQDeviceEntryClass device;
    const JsonValue first = ParseOrFail(R"({"seriennr":"S1","folie":"True","sensor":1,
        "DeviceTypEntry":{"keynr":40,"text01":"DVT"},"DeviceNameEntry":{"keynr":1,"text01":"N"}})");
    device.ParseDeviceJson(&first);
    EXPECT_TRUE(device.folie);
    EXPECT_FALSE(device.sensor);
    EXPECT_EQ(device.DeviceTypEntry.keynr, 40);

    // Without the key/text entries: scalars to defaults, entries kept.
    const JsonValue second = ParseOrFail(R"({"seriennr":null})");
    device.ParseDeviceJson(&second);
    EXPECT_EQ(device.seriennr, QStringLiteral("null"));
    EXPECT_FALSE(device.folie);
    // This is why a device with two master elements can end up with the scalars of the second and
    // the entries of the first.
    EXPECT_EQ(device.DeviceTypEntry.keynr, 40);
    EXPECT_EQ(device.DeviceNameEntry.text01, QStringLiteral("N"));

    // Assign copies into the target's own entries.
    TBRQDeviceEntryClass target;
    // The address is noted before the copy to show that the entry is filled in place, so a pointer
    // to it held elsewhere remains valid.
    const TBRQEntryClass* ownType = &target.DeviceTypEntry;
    target.Assign(&device);
    EXPECT_EQ(&target.DeviceTypEntry, ownType);
    EXPECT_EQ(target.DeviceTypEntry.keynr, 40);
    EXPECT_EQ(target.seriennr, QStringLiteral("null"));
    // Changing the source afterwards must not reach the target: it keeps 40 although the source
    // now has 10.
    device.DeviceTypEntry.keynr = 10;
    EXPECT_EQ(target.DeviceTypEntry.keynr, 40);
    target.Clear();
    // Clearing the device clears its nested entries too, which reading a JSON without them does
    // not do.
    EXPECT_EQ(target.DeviceTypEntry.keynr, 0);
    EXPECT_TRUE(target.DeviceNameEntry.text01.isEmpty());
}

} // namespace
