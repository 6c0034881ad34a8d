/*
 * Feeds small .reg texts to the hive parser and to the registry reader built on it, and compares
 * what comes back with fixed expectations. The first two tests call RegistryHive directly, once
 * from a string and once from a UTF-16 file. The other two go through files: a TestDataFolders
 * object comes first, the hive text is written into it, and then a TMorlatRegistryClass is
 * constructed and its main key opened before values are read. That order matters, because reads
 * without an open key return the caller's default.
 */
#include "foundation/core/TMorlatRegistryClass.h"
#include "foundation/platform/RegistryHive.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// Shared by two tests, so a change here shifts both. It mixes two root keys, sets "Removed" and
// deletes it again further down, and splits "Blob" over two lines with a trailing backslash.
const QString kUserHive = QStringLiteral(
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\morlat]\r\n"
    "\"PrimeMonitor\"=dword:00000002\r\n"
    "\"DBDir\"=\"C:\\\\Daten\\\\morlat \\\"neu\\\"\"\r\n"
    "\"TextNumber\"=\"5\"\r\n"
    "\"Negative\"=dword:ffffffff\r\n"
    "\"Expand\"=hex(2):25,00,41,00,00,00\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\"Removed\"=\"x\"\r\n"
    "\"Removed\"=-\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlat]\r\n"
    "\"InstallDir\"=\"not the user's\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Other\\Deep]\r\n"
    "@=\"default\"\r\n"
    "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n");

} // namespace

TEST(RegistryHive, ParsesTypesKeysAndRoots)
{
    const RegistryHive hive = RegistryHive::FromText(kUserHive, QStringLiteral("HKEY_CURRENT_USER"));
    using Kind = RegistryHive::Kind;
    // All three fields are compared for every row, so a field the kind does not use must stay
    // empty or 0. "TextNumber" shows this: its text is "5" but its number remains 0. "Expand" ends
    // in a zero UTF-16 unit that must not appear in the text.
    const struct {
        const char* name;
        Kind kind;
        const char* text;
        quint64 number;
    } cases[] = {
        {"PrimeMonitor", Kind::Dword, "", 2},
        {"primemonitor", Kind::Dword, "", 2}, // names ignore case
        {"DBDir", Kind::String, "C:\\Daten\\morlat \"neu\"", 0},
        {"TextNumber", Kind::String, "5", 0},
        {"Negative", Kind::Dword, "", 0xFFFFFFFFu},
        {"Expand", Kind::ExpandString, "%A", 0},
        {"Blob", Kind::Binary, "", 0},
        {"Big", Kind::Qword, "", 1},
    };
    for (const auto& c : cases) {
        // The key is written SOFTWARE\morlat in the hive, so this spelling also checks that key
        // paths ignore case.
        const RegistryHive::Value* value = hive.FindValue(QStringLiteral("software\\MORLAT"), QString::fromUtf8(c.name));
        // Stops the test here, since the lines below dereference the pointer.
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_EQ(value->kind, c.kind) << c.name;
        EXPECT_EQ(value->text, QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(value->number, c.number) << c.name;
    }
    // The continued line adds its byte to the two before it, giving three bytes in one value.
    EXPECT_EQ(hive.FindValue(QStringLiteral("SOFTWARE\\morlat"), QStringLiteral("Blob"))->bytes, QByteArray("\x01\x02\x03"));
    EXPECT_EQ(hive.FindValue(QStringLiteral("SOFTWARE\\morlat"), QStringLiteral("Removed")), nullptr);
    // Another root's keys are not part of this hive.
    EXPECT_EQ(hive.FindValue(QStringLiteral("SOFTWARE\\morlat"), QStringLiteral("InstallDir")), nullptr);
    EXPECT_TRUE(hive.HasKey(QStringLiteral("Software\\Other")));  // parent of a listed key
    // Leading and trailing backslashes are ignored in a key path.
    EXPECT_TRUE(hive.HasKey(QStringLiteral("\\Software\\Other\\Deep\\")));
    // The "@" line is stored under the empty value name.
    EXPECT_EQ(hive.FindValue(QStringLiteral("Software\\Other\\Deep"), QString())->text, QStringLiteral("default"));
    // A bracket line starting with a minus deletes a key; it must not create one when the key was
    // not there.
    EXPECT_FALSE(hive.HasKey(QStringLiteral("Software\\Gone")));
    // The empty path does not count as a key, even in a hive that has content.
    EXPECT_FALSE(hive.HasKey(QString()));

    // The same text read for the other root now finds InstallDir, so the root argument alone
    // decides which keys are kept.
    const RegistryHive machine = RegistryHive::FromText(kUserHive, QStringLiteral("HKEY_LOCAL_MACHINE"));
    EXPECT_EQ(machine.FindValue(QStringLiteral("SOFTWARE\\morlat"), QStringLiteral("InstallDir"))->text,
              QStringLiteral("not the user's"));
}

TEST(RegistryHive, ReadsUtf16ExportsAndMissingFiles)
{
    TestDataFolders folders;
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlatLight]\r\n"
                                        "\"InstallDir\"=\"D:\\\\Apps\\\\Lüght\"\r\n");
    // Byte-order mark for little-endian UTF-16. The units appended next are in host order, so mark
    // and data agree on a little-endian machine.
    QByteArray bytes("\xFF\xFE");
    // The length is in bytes, two for each UTF-16 unit, and leaves out the terminator.
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QFile file(folders.MachineRegistryFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const RegistryHive hive = RegistryHive::FromFile(folders.MachineRegistryFile(), QStringLiteral("HKEY_LOCAL_MACHINE"));
    ASSERT_NE(hive.FindValue(QStringLiteral("SOFTWARE\\morlatLight"), QStringLiteral("InstallDir")), nullptr);
    EXPECT_EQ(hive.FindValue(QStringLiteral("SOFTWARE\\morlatLight"), QStringLiteral("InstallDir"))->text,
              QStringLiteral("D:\\Apps\\Lüght"));

    // A file that does not exist gives an empty hive rather than a failure the caller must handle.
    const RegistryHive missing = RegistryHive::FromFile(folders.Root() + QStringLiteral("/none.reg"), QStringLiteral("HKEY_LOCAL_MACHINE"));
    EXPECT_FALSE(missing.HasKey(QStringLiteral("SOFTWARE")));
}

TEST(TRegPlus, ReadsWithDefaultsAndTypeErrors)
{
    TestDataFolders folders;
    folders.WriteUserRegistry(kUserHive);
    TMorlatRegistryClass registry(HKEY_CURRENT_USER, KEY_READ);
    ASSERT_TRUE(registry.OpenMainKeyReadOnly());
    // The open path is reported in lower case here, although MainKeyPath spells it
    // SOFTWARE\morlat; compare it with that in mind.
    EXPECT_EQ(registry.CurrentPath(), QStringLiteral("software\\morlat"));

    EXPECT_EQ(registry.ReadIntegerDef(QStringLiteral("PrimeMonitor"), 0), 2);
    // The 32 bits are read as a signed number, so ffffffff becomes -1.
    EXPECT_EQ(registry.ReadIntegerDef(QStringLiteral("Negative"), 0), -1);
    // The stored value is 2: a dword need not be exactly 1 to count as true.
    EXPECT_TRUE(registry.ReadBoolDef(QStringLiteral("PrimeMonitor"), false));
    EXPECT_EQ(registry.ReadStringDef(QStringLiteral("Expand"), QString()), QStringLiteral("%A"));
    EXPECT_TRUE(registry.LastErrorText.isEmpty());

    // Missing values give the default and leave the error text alone.
    EXPECT_EQ(registry.ReadStringDef(QStringLiteral("Missing"), QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(registry.ReadIntegerDef(QStringLiteral("Missing"), 7), 7);
    EXPECT_TRUE(registry.ReadBoolDef(QStringLiteral("Missing"), true));
    EXPECT_TRUE(registry.LastErrorText.isEmpty());

    // Values of another type give the default and the reason.
    const struct {
        // No conversion takes place between types: the string "5" is not read as an integer, and a
        // 64-bit value is refused even though 1 would fit.
        const char* name;
        int kind; // 0 string, 1 integer, 2 bool
    } wrong[] = {{"TextNumber", 1}, {"TextNumber", 2}, {"PrimeMonitor", 0}, {"Blob", 0}, {"Big", 1}};
    for (const auto& c : wrong) {
        // The text stays until it is replaced, so it is cleared first. Otherwise the second
        // "TextNumber" row would pass on the message left by the first.
        registry.SetLastErrorText(QString());
        const QString name = QString::fromUtf8(c.name);
        switch (c.kind) {
        case 0: EXPECT_EQ(registry.ReadStringDef(name, QStringLiteral("d")), QStringLiteral("d")); break;
        case 1: EXPECT_EQ(registry.ReadIntegerDef(name, 0), 0); break;
        default: EXPECT_FALSE(registry.ReadBoolDef(name, false)); break;
        }
        EXPECT_EQ(registry.LastErrorText, QStringLiteral("Invalid data type for '%1'").arg(name)) << c.name;
    }

    // A missing value then keeps the last reason.
    EXPECT_EQ(registry.ReadStringDef(QStringLiteral("Missing"), QString()), QString());
    EXPECT_FALSE(registry.LastErrorText.isEmpty());

    // Without an open key every read gives its default.
    registry.CloseKey();
    // The hive still holds 2 for this value, so 9 shows that the closed key is really not
    // consulted.
    EXPECT_EQ(registry.ReadIntegerDef(QStringLiteral("PrimeMonitor"), 9), 9);
}

TEST(TMorlatRegistryClass, KeysAndLightCloudFlag)
{
    EXPECT_EQ(GetMainRegistryKey(), QStringLiteral("SOFTWARE\\morlat"));
    TestDataFolders folders;
    const quint32 machineRead = KEY_READ | KEY_WOW64_32KEY;
    {
        // No hive file at all: nothing opens.
        TMorlatRegistryClass registry(HKEY_LOCAL_MACHINE, machineRead);
        // Both paths are filled in by construction and do not depend on a hive being present.
        EXPECT_EQ(registry.MainKeyPath, QStringLiteral("SOFTWARE\\morlat"));
        EXPECT_EQ(registry.LightKeyPath, QStringLiteral("SOFTWARE\\morlatLight"));
        EXPECT_FALSE(registry.OpenMainKeyReadOnly());
        EXPECT_FALSE(registry.IsLightCloud());
    }
    // Absent key, key without the flag, flag 0 and flag 1: only the last one counts as light
    // cloud. These texts have no header line and use bare line feeds, which the parser accepts
    // too.
    const struct {
        const char* lightKey;
        bool expected;
    } cases[] = {
        {"", false},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlatLight]\n\"InstallDir\"=\"/opt/light\"\n", false},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlatLight]\n\"IsMorlatLightCloud\"=dword:00000000\n", false},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlatLight]\n\"IsMorlatLightCloud\"=dword:00000001\n\"InstallDir\"=\"/opt/light\"\n", true},
    };
    for (const auto& c : cases) {
        // The file is rewritten before a new registry object is made, so every row is read from
        // its own content.
        folders.WriteMachineRegistry(QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlat]\n\"InstallDir\"=\"/opt/main\"\n")
                                     + QString::fromUtf8(c.lightKey));
        TMorlatRegistryClass registry(HKEY_LOCAL_MACHINE, machineRead);
        ASSERT_TRUE(registry.OpenMainKeyReadOnly());
        EXPECT_EQ(registry.IsLightCloud(), c.expected) << c.lightKey;
        // A true answer leaves the object on the light key, so InstallDir is now "/opt/light" and
        // not "/opt/main". Code that wants main values afterwards has to open the main key again.
        if (c.expected) {
            // The companion key stays open for the next read.
            EXPECT_EQ(registry.ReadStringDef(QStringLiteral("InstallDir"), QString()), QStringLiteral("/opt/light"));
        }
    }
    // The 32-bit view flag changes nothing: the one machine hive answers both ways.
    TMorlatRegistryClass plain(HKEY_LOCAL_MACHINE, KEY_READ);
    // The hive of the last row is still on disk and holds both keys; opening the main one selects
    // "/opt/main".
    ASSERT_TRUE(plain.OpenMainKeyReadOnly());
    EXPECT_EQ(plain.ReadStringDef(QStringLiteral("InstallDir"), QString()), QStringLiteral("/opt/main"));
}
