/*
 * Multiplies the demo practice's device entries into an index of a chosen size, and stores test
 * data for the devices of an index. Making an index is pure JSON editing, while seeding parses the
 * JSON into the model classes, lets each entry build its test device and passes that to
 * DemoDeviceSeeder. Both public seeding methods run the same loop with a different stride and
 * slice count.
 */
#include "tests/support/GeneratedPractice.h"

#include "foundation/core/Clock.h"
#include "foundation/core/JsonReader.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "tests/support/DemoDeviceSeeder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace {

QString NewId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

} // namespace

// An unreadable file gives an empty array, from which Index produces a practice without devices.
QByteArray GeneratedPractice::DemoIndex()
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray GeneratedPractice::Index(int count)
{
    QJsonObject index = QJsonDocument::fromJson(DemoIndex()).object();
    QJsonObject cycle = index.value(QStringLiteral("ZyklusEntry")).toObject();
    const QJsonArray demo = cycle.value(QStringLiteral("ZyklusgeraetEntry")).toArray();
    QJsonArray entries;
    // The modulo repeats the demo entries: with three of them, i = 4 copies entry 1. Testing for
    // an empty list in the condition keeps it from dividing by zero.
    for (int i = 0; i < count && !demo.isEmpty(); ++i) {
        QJsonObject entry = demo.at(i % demo.size()).toObject();
        const QString zgId = NewId();
        entry[QStringLiteral("zyklusgeraetid")] = zgId;
        entry[QStringLiteral("geraetid")] = NewId();
        // Rooms count down while serials count up, so with three devices SN-0000 stands in Raum 3
        // and SN-0002 in Raum 1.
        entry[QStringLiteral("standort")] = QStringLiteral("Raum %1").arg(count - i);
        QJsonArray devices = entry.value(QStringLiteral("DeviceEntry")).toArray();
        QJsonObject device = devices.at(0).toObject();
        device[QStringLiteral("seriennr")] = QStringLiteral("SN-%1").arg(i, 4, 10, QLatin1Char('0'));
        // Qt's JSON objects and arrays are values, so a changed copy has to be stored back at each
        // level, up to the index itself.
        devices[0] = device;
        entry[QStringLiteral("DeviceEntry")] = devices;
        QJsonArray docs = entry.value(QStringLiteral("DokuEntries")).toArray();
        for (int d = 0; d < docs.size(); ++d) {
            QJsonObject doc = docs.at(d).toObject();
            // Documents refer to their device entry by this id and must follow it to the new one.
            doc[QStringLiteral("zyklusgeraetid")] = zgId;
            doc[QStringLiteral("zyklusgeraetdokuid")] = NewId();
            docs[d] = doc;
        }
        entry[QStringLiteral("DokuEntries")] = docs;
        entries.append(entry);
    }
    cycle[QStringLiteral("ZyklusgeraetEntry")] = entries;
    index[QStringLiteral("ZyklusEntry")] = cycle;
    return QJsonDocument(index).toJson(QJsonDocument::Compact);
}

bool GeneratedPractice::SeedHalf(const QByteArray& indexJson)
{
    return SeedEvery(indexJson, 2, DemoDeviceSeeder::DefaultVolumeSlices, nullptr);
}

bool GeneratedPractice::SeedAll(const QByteArray& indexJson, int volumeSlices, QString* error)
{
    return SeedEvery(indexJson, 1, volumeSlices, error);
}

bool GeneratedPractice::SeedEvery(const QByteArray& indexJson, int step, int volumeSlices, QString* error)
{
    const std::optional<JsonValue> index = ParseJson(indexJson);
    if (!index) {
        if (error)
            *error = QStringLiteral("practice index not readable");
        return false;
    }
    TBRQPraxisInfoClass praxis;
    praxis.ParsePraxisJson(&*index);
    int i = 0;
    bool ok = true;
    for (const auto& entry : praxis.ZyklusEntry.ZyklusgeraetEntry) {
        entry->BuildTestDevice();
        // The counter advances only for entries that have a test device, so a step of 2 takes the
        // first, third and fifth of those, whatever lies between them.
        if (entry->TestDevice && i++ % step == 0) {
            QString failure;
            if (!DemoDeviceSeeder::Seed(*entry->TestDevice, Today() - 1, &failure, volumeSlices)) {
                ok = false;
                // A failure doesn't stop the loop. The first message is kept, provided the
                // caller's string was empty at the start.
                if (error && error->isEmpty())
                    *error = failure;
            }
        }
    }
    return ok;
}
