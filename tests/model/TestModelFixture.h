/*
 * Gives model tests a private data folder, a fake clock and short ways to build checklists and
 * store their files. SetUp points the environment variable at a temporary directory before the
 * data folder is asked for, and TearDown puts the old value back. A test makes a device from an
 * entry, picks an item and hands it to the Store helpers, which write the file or volume folder
 * first and then the side file. The fixture owns the devices, so items are valid until TearDown.
 */
#pragma once

#include "tests/support/FakeClock.h"
#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/TNewTools.h"
#include "model/SidecarJson.h"
#include "model/TBRQIndikationClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestPatientImageClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace testmodel {

// Device type keys of the master record.
inline constexpr int kKey2D = 20;
inline constexpr int kKeyIntraoral = 10;
// With this key an item of type 19 is a volume kept as a folder; with kKey2D the same type is a
// single file.
inline constexpr int kKeyDVT = 40;

// A file that can't be opened reads like an empty one, so compare with known content where the
// difference matters.
inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes missing parent folders first, since QFile doesn't create them. An existing file is
// replaced, and a short write counts as failure.
inline bool WriteBytes(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A temporary data folder, a fake clock and a device entry to build checklists from.
class TestModelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Kept apart from the value because qgetenv gives an empty array both for an unset and for
        // an empty variable; TearDown needs to know which it was.
        m_hadEnv = qEnvironmentVariableIsSet("TERVAN_COMMON_APPDATA");
        m_oldEnv = qgetenv("TERVAN_COMMON_APPDATA");
        // Must come before GetClientDataDir, or the tests would work in the real data folder.
        qputenv("TERVAN_COMMON_APPDATA", m_dir.path().toUtf8());
        TNewTools tools;
        m_dataDir = tools.GetClientDataDir(true);
        ASSERT_FALSE(m_dataDir.isEmpty());
    }

    void TearDown() override
    {
        // Devices go first, while the variable still points at the temporary folder.
        m_devices.clear();
        if (m_hadEnv)
            qputenv("TERVAN_COMMON_APPDATA", m_oldEnv);
        else
            qunsetenv("TERVAN_COMMON_APPDATA");
    }

    // The caller owns the entry. Cycle, "K" with 3 and the device id form the folder "Z1/K3/G1";
    // another id such as "G2" keeps two devices of one test apart.
    static std::unique_ptr<TBRQZyklusDeviceEntryClass> MakeEntry(int typeKey, const QString& geraetid = QStringLiteral("G1"))
    {
        auto entry = std::make_unique<TBRQZyklusDeviceEntryClass>();
        entry->praxisid = QStringLiteral("P-1");
        entry->zyklusgeraetid = QStringLiteral("ZG-") + geraetid;
        entry->zyklusid = QStringLiteral("Z1");
        entry->zyklus = QStringLiteral("K");
        entry->folge = 3;
        entry->geraetid = geraetid;
        entry->DeviceEntry.DeviceTypEntry.keynr = typeKey;
        return entry;
    }

    // A test device for an entry; owned by the fixture.
    TBRQTestDeviceClass* MakeDevice(const TBRQZyklusDeviceEntryClass& entry)
    {
        // The vector holds pointers to the devices, so a pointer returned earlier stays valid when
        // the vector grows.
        m_devices.push_back(std::make_unique<TBRQTestDeviceClass>(&entry));
        return m_devices.back().get();
    }

    TBRQTestDeviceClass* MakeDevice(int typeKey)
    {
        // The entry ends with this function. That works because the device keeps its own copy of
        // it.
        auto entry = MakeEntry(typeKey);
        return MakeDevice(*entry);
    }

    // Fits only entries with the default device id.
    QString DeviceFolder() const { return m_dataDir + QStringLiteral("/Z1/K3/G1"); }

    static SidecarJson::Content Common(const TBRQTestClass* item, TDateTime date)
    {
        // The ids are those of the default entry, whichever device the item belongs to.
        SidecarJson::Content c;
        c.typ = item->TestType;
        c.praxisguid = QStringLiteral("P-1");
        c.geraetezyklusguid = QStringLiteral("ZG-G1");
        c.imagedate = date;
        return c;
    }

    // Complete patient data as a patient page would store it.
    static SidecarJson::Content Patient(const TBRQTestClass* item, TDateTime date, bool volume)
    {
        SidecarJson::Content c = Common(item, date);
        c.page = volume ? SidecarJson::Page::Patient3D : SidecarJson::Page::Patient2D;
        c.gebdate = EncodeDate(1970, 5, 17);
        c.vorname = QStringLiteral("Jürgen");
        c.nachname = QStringLiteral("Groß");
        c.patientid = QStringLiteral("A-17");
        c.zahnnr = QStringLiteral("36");
        c.note = QString();
        // The list keeps this order, in which 11 and 12 stand before 7. Only ikKfo is marked by
        // hand.
        for (int kind : {1, 2, 3, 4, 5, 6, 11, 12, 7, 8, 9, 10}) {
            TBRQIndikationClass indication(kind);
            if (kind == ikKfo)
                indication.isset = true;
            c.indications.push_back(indication.ToSidecar());
        }
        if (volume) {
            c.dosis = QStringLiteral("400");
            c.volumeX = QStringLiteral("80");
            c.volumeY = QStringLiteral("80");
        }
        return c;
    }

    // Stores the item's file (a folder for a volume) and its side file.
    static void Store(const TBRQTestClass* item, const SidecarJson::Content& content, bool withFile = true)
    {
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_FALSE(item->FilePath.isEmpty());
        if (withFile)
            StoreFileOnly(item);
        QString error;
        ASSERT_TRUE(SidecarJson::Write(SidecarJson::PathFor(item->FilePath), content, &error)) << error.toStdString();
    }

    static void Store(const TBRQTestClass* item, TDateTime date)
    {
        Store(item, Common(item, date));
    }

    static void StoreFileOnly(const TBRQTestClass* item)
    {
        // A volume's folder is named like its file without the extension, for example "Patient1"
        // for "Patient1.dcm".
        if (item->IsVolumeItem())
            ASSERT_TRUE(QDir().mkpath(TBRQTestClass::WithoutExtension(item->FilePath)));
        else
            ASSERT_TRUE(WriteBytes(item->FilePath, QByteArrayLiteral("stored")));
    }

    // Stores a related file of another type below the item's folders.
    static void StoreType(const TBRQTestClass* item, int type, TDateTime date, bool regular = false)
    {
        // Follows the item's defect folder unless regular is true. The side file gets type and
        // date only, without ids.
        const QString path = item->GetTestFilePath(type, regular);
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(WriteBytes(path, QByteArrayLiteral("stored")));
        SidecarJson::Content c;
        c.typ = type;
        c.imagedate = date;
        ASSERT_TRUE(SidecarJson::Write(SidecarJson::PathFor(path), c));
    }

    QTemporaryDir m_dir;
    QString m_dataDir;
    // The day counts in the tests are worked out from this moment; a new value changes their
    // results.
    ScopedFakeClock m_clock {EncodeDateTime(2025, 7, 8, 10, 30, 0)};
    std::vector<std::unique_ptr<TBRQTestDeviceClass>> m_devices;

private:
    bool m_hadEnv = false;
    QByteArray m_oldEnv;
};

// Midnight at the start of the day, without a time part.
inline TDateTime Day(int y, int m, int d)
{
    return EncodeDate(y, m, d);
}

} // namespace testmodel
