/*
 * Turns a device's list of items into files on disk. SeedFromIndex parses the index, builds the
 * test device of each entry until one matches, and hands it to Seed. Seed walks the rubrics, asks
 * ItemDay for each item's date, stores the item's PDF, image or slices and then writes the side
 * file beside it. The first failure ends the run with a text in the error parameter; files written
 * until then stay.
 */
#include "tests/support/DemoDeviceSeeder.h"

#include "tests/support/DicomFixtureWriter.h"

#include "foundation/core/JsonReader.h"
#include "model/SidecarJson.h"
#include "model/TBRQIndikationClass.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestImageClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TestEnums.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

// Always returns false, so callers can set the text and leave in one statement. A null error
// pointer is allowed.
bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// The folder must exist already; StoreFile creates it. A painter that did not become active means
// the file could not be opened for writing.
bool WritePdf(const QString& path, const QString& title)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setTitle(title);
    QPainter painter(&writer);
    if (!painter.isActive())
        return false;
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSize(18);
    painter.setFont(font);
    // Measured in the writer's own units, so it holds at any resolution: a width of 9000 gives
    // margins of 900 and 7200 for the text.
    const int margin = writer.width() / 10;
    painter.drawText(QRect(margin, 0, writer.width() - 2 * margin, writer.height() / 4),
                     Qt::AlignCenter | Qt::TextWordWrap, title);
    return painter.end();
}

// DICOM dates are eight digits without separators: 17 May 1970 becomes 19700517.
QByteArray DicomDate(TDateTime day)
{
    return ToQDateTime(day).date().toString(QStringLiteral("yyyyMMdd")).toLatin1();
}

// Builds one gray picture in memory. A seriesFrame of 0 or more makes it that slice of a volume,
// with series data; -1 makes it a single image without any.
DicomFixture GrayImage(TDateTime day, int size, int frames, const QByteArray& modality, int seriesFrame)
{
    DicomFixture f;
    f.columns = size;
    f.rows = size;
    f.frames = frames;
    f.bitsAllocated = 16;
    f.bitsStored = 12;
    f.pixels = DicomFixtureWriter::GrayPixels(size, size, frames, 16, [size, seriesFrame](int x, int y, int frame) {
        // A ring pattern, so a shown slice is plainly an image.
        const int dx = x - size / 2;
        const int dy = y - size / 2;
        // Squared distance from the centre, scaled so that the rings suit the image size. The
        // lower limit of 1 avoids a division by zero for sizes below 4.
        const int r = (dx * dx + dy * dy) / std::max(1, size / 4);
        return std::uint32_t(((r + frame + seriesFrame) % 16) * 256);
    });
    const QByteArray date = DicomDate(day);
    f.Add(0x0008, 0x0022, QStringLiteral("DA"), date);
    f.Add(0x0008, 0x0020, QStringLiteral("DA"), date);
    f.Add(0x0008, 0x0060, QStringLiteral("CS"), modality);
    f.Add(0x0010, 0x0010, QStringLiteral("PN"), QByteArrayLiteral("Anonymous"));
    // Window centre 2048 and width 4096 cover the whole range of 12 stored bits.
    f.Add(0x0028, 0x1050, QStringLiteral("DS"), QByteArrayLiteral("2048"));
    f.Add(0x0028, 0x1051, QStringLiteral("DS"), QByteArrayLiteral("4096"));
    // All slices share one series UID, which makes them one volume. Instance numbers start at 1
    // and positions at 0: slice index 3 gets number 4 and position 0\0\3, so the slices lie one
    // unit apart and sort the same way by either value.
    if (seriesFrame >= 0) {
        f.Add(0x0020, 0x000E, QStringLiteral("UI"), QByteArrayLiteral("1.2.826.0.1.3680043.10.1079.1"));
        f.Add(0x0020, 0x0013, QStringLiteral("IS"), QByteArray::number(seriesFrame + 1));
        f.Add(0x0020, 0x0032, QStringLiteral("DS"), "0\\0\\" + QByteArray::number(seriesFrame));
    }
    return f;
}

bool StoreFile(const TBRQTestClass& item, TDateTime day, int volumeSlices, QString* error)
{
    const QString path = item.FilePath;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return Fail(error, QStringLiteral("cannot create the folder of ") + path);
    // Checked first, since a volume item is stored as a folder named like its path without the
    // extension; no file is written at the path itself.
    if (item.IsVolumeItem()) {
        const QString folder = TBRQTestClass::WithoutExtension(path);
        if (!QDir().mkpath(folder))
            return Fail(error, QStringLiteral("cannot create ") + folder);
        for (int i = 0; i < volumeSlices; ++i) {
            // Padded to three digits so that sorting by name keeps the slice order: slice002 comes
            // before slice010.
            const QString slice = folder + QStringLiteral("/slice%1.dcm").arg(i + 1, 3, 10, QLatin1Char('0'));
            if (!DicomFixtureWriter::WriteFile(GrayImage(day, 64, 1, QByteArrayLiteral("CT"), i), slice, error))
                return false;
        }
        return true;
    }
    if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        if (!WritePdf(path, item.GetCaption()))
            return Fail(error, QStringLiteral("cannot write ") + path);
        return true;
    }
    return DicomFixtureWriter::WriteFile(GrayImage(day, 128, 1, QByteArrayLiteral("DX"), -1), path, error);
}

// Fills in what the item's page would have saved. Items below ttPatient1 need only the common part
// and the date, so this relies on patient types coming last in the enum.
SidecarJson::Content ContentFor(const TBRQTestClass& item, TDateTime day)
{
    SidecarJson::Content c = SidecarJson::CommonFor(item);
    c.imagedate = day;
    if (item.TestType < ttPatient1)
        return c;
    const bool volume = item.IsVolumeItem();
    c.page = volume ? SidecarJson::Page::Patient3D : SidecarJson::Page::Patient2D;
    c.gebdate = EncodeDate(1970, 5, 17);
    c.vorname = QStringLiteral("Demo");
    c.nachname = QStringLiteral("Patient");
    c.patientid = QStringLiteral("D-%1").arg(item.TestType);
    c.zahnnr = QStringLiteral("36");
    // Every indication gets an entry, in this order, but only ikKfo is set.
    for (int kind : {1, 2, 3, 4, 5, 6, 11, 12, 7, 8, 9, 10}) {
        TBRQIndikationClass indication(kind);
        if (kind == ikKfo)
            indication.isset = true;
        c.indications.push_back(indication.ToSidecar());
    }
    // Dose and volume size belong to the 3D page alone.
    if (volume) {
        c.dosis = QStringLiteral("400");
        c.volumeX = QStringLiteral("80");
        c.volumeY = QStringLiteral("80");
    }
    return c;
}

} // namespace

TDateTime DemoDeviceSeeder::ItemDay(const TBRQTestClass& item, TDateTime day)
{
    const int type = item.TestType;
    // Acceptance documents and reference images a month before the latest day.
    if (type == ttAbnahmeXray || type == ttAbnahmeMonitor || type == ttUraufnahme || type == ttAbnahmeKontrast
        || type == ttAbnahmeHomogen)
        return day - 30;
    // Each constancy test (report and images) on its own day, ten days apart,
    // so no image repeats a sibling's day.
    int set = 0;
    // With the latest day as day 0, the first test falls on -20, the second on -10 and the third
    // on 0. Images take the day of the report they belong to through GetReportType, so a test's
    // report and images stay together.
    if (type >= ttKonstanzReport1 && type <= ttKonstanzReport3)
        set = type - ttKonstanzReport1;
    else if (TBRQTestClass::IsKonstanzImageType(type))
        set = TBRQTestImageClass::GetReportType(type) - ttKonstanzReport1;
    else if (type >= ttPatient1)
        return day - (type - ttPatient1) % 4; // patient images on the last few days
    else
        return day;
    return day - 20 + 10 * set;
}

bool DemoDeviceSeeder::Seed(const TBRQTestDeviceClass& device, TDateTime day, QString* error, int volumeSlices)
{
    for (const TBRQTestRubrikSubClass* rubric : device.Rubriks) {
        for (const TBRQTestClass* item : rubric->Items) {
            // The yearly dose report is asked for only when due; the check gives it its empty side file.
            if (item->TestType == ttDosisBlenden || item->FilePath.isEmpty())
                continue;
            // One date serves both the file and its side file, so the two cannot disagree.
            const TDateTime itemDay = ItemDay(*item, day);
            if (!StoreFile(*item, itemDay, volumeSlices, error))
                return false;
            QString writeError;
            if (!SidecarJson::Write(SidecarJson::PathFor(item->FilePath), ContentFor(*item, itemDay), &writeError))
                return Fail(error, writeError);
        }
    }
    return true;
}

bool DemoDeviceSeeder::SeedFromIndex(const QByteArray& indexJson, const QString& which, TDateTime day,
                                     QString* error)
{
    QString parseError;
    const std::optional<JsonValue> index = ParseJson(indexJson, &parseError);
    if (!index)
        return Fail(error, QStringLiteral("practice index: ") + parseError);
    TBRQPraxisInfoClass praxis;
    praxis.ParsePraxisJson(&*index);
    // The first entry whose serial number or name matches is seeded, and the search ends there. An
    // entry that gets no test device is passed over.
    for (const auto& entry : praxis.ZyklusEntry.ZyklusgeraetEntry) {
        entry->BuildTestDevice();
        const TBRQTestDeviceClass* device = entry->TestDevice.get();
        if (!device)
            continue;
        if (entry->DeviceEntry.seriennr == which || entry->DeviceEntry.DeviceNameEntry.text01 == which)
            return Seed(*device, day, error);
    }
    return Fail(error, QStringLiteral("no device \"") + which + QStringLiteral("\" in the practice index"));
}
