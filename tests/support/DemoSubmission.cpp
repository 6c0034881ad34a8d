/*
 * Sets up the test server as if every device with an open defect had been submitted earlier. For
 * each such entry of the index, AddTo picks a day before the defect, lets BuildArchive seed and
 * pack the device in a temporary folder, and gives the server the archive and a matching upload
 * status. The first failure stops the run; devices handed over before it stay on the server.
 */
#include "tests/support/DemoSubmission.h"

#include "tests/support/DemoDeviceSeeder.h"
#include "tests/support/TestDataFolders.h"

#include "foundation/core/Clock.h"
#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/JsonReader.h"
#include "foundation/core/SharedConstants.h"
#include "foundation/core/TNewTools.h"
#include "model/TBRQJSONClass.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "server/archive/SevenZipArchive.h"
#include "tools/testserver/TestServer.h"

#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gdcmTrace.h>

#include <algorithm>

namespace {

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// The day before the earliest open defect was registered: the practice had
// sent the device by then.
TDateTime SubmissionDay(const TBRQZyklusDeviceEntryClass& entry)
{
    // Zero means no dated defect found yet. With open defects registered on 10 and 14 March the
    // earlier one wins and the result is 9 March; DateOf drops the time of day first. Without any,
    // yesterday is used.
    TDateTime registered = 0;
    for (const auto& record : entry.mangelliste) {
        const auto& defect = record.Mangel;
        if (defect.status == dfDefectFound && defect.corrected_by_praxis != dfCorrectedUploaded
            && defect.registerdate > 0)
            registered = registered > 0 ? std::min(registered, defect.registerdate) : defect.registerdate;
    }
    return registered > 0 ? DateOf(registered) - 1 : Today() - 1;
}

// The device folder as the practice sent it, packed the way its upload packs it.
bool BuildArchive(const TBRQZyklusDeviceEntryClass& entry, const QString& password, TDateTime day,
                  const QString& scratch, QByteArray* archive, QString* error)
{
    // The practice's side: its own data folder, never the one of the program under test.
    const ScopedEnv dataFolder("TERVAN_COMMON_APPDATA", scratch + QStringLiteral("/practice"));
    // A copy, because its defects are cleared below while the caller's entry must keep them.
    // Clearing has to come before BuildTestDevice, which sets up the items to be seeded.
    TBRQZyklusDeviceEntryClass sent;
    sent.Assign(&entry);
    sent.mangelliste.clear(); // before the defect every item lay in its regular folder
    sent.BuildTestDevice();
    if (!sent.TestDevice)
        return Fail(error, QStringLiteral("no test device for ") + entry.geraetid);
    if (!DemoDeviceSeeder::Seed(*sent.TestDevice, day, error))
        return false;
    const QString folder = sent.GetDeviceFolderPath(TNewTools().GetClientDataDir(true));
    // Four in the afternoon of the submission day. AddTo computes the same moment for the status
    // it registers, so the side files and the server agree on the upload time.
    const TDateTime uploaded = day + 16.0 / 24.0;
    QDirIterator sideFiles(folder, { QStringLiteral("*.json") }, QDir::Files, QDirIterator::Subdirectories);
    while (sideFiles.hasNext()) {
        const QString file = sideFiles.next();
        // The stamp must be in the side files before packing, or the archive would hold them
        // without an upload date.
        if (!TBRQJSONClass::WriteJsonFileDate(file, QStringLiteral("upload_date"), true, uploaded))
            return Fail(error, QStringLiteral("cannot stamp ") + file);
    }
    // The archive lies outside the folder being packed, so it cannot end up inside itself.
    const QString path = scratch + QStringLiteral("/") + entry.geraetid + QStringLiteral(".vault");
    const SevenZipResult packed = SevenZipArchive().CreateArchive(folder, path, password);
    if (!packed.ok)
        return Fail(error, QStringLiteral("cannot pack ") + folder + QStringLiteral(": ") + packed.errorText);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(error, QStringLiteral("cannot read ") + path);
    *archive = file.readAll();
    return true;
}

} // namespace

bool DemoSubmission::AddTo(tervan::testserver::TestServer& server, const QByteArray& indexJson, QString* error)
{
    QString parseError;
    const std::optional<JsonValue> index = ParseJson(indexJson, &parseError);
    if (!index)
        return Fail(error, QStringLiteral("practice index: ") + parseError);
    TBRQPraxisInfoClass praxis;
    praxis.ParsePraxisJson(&*index);
    // The seeded pictures are our own: GDCM's notes on them would only clutter the demo server's output.
    const bool warnings = gdcm::Trace::GetWarningFlag();
    gdcm::Trace::WarningOff();
    // Puts the flag back as it was on every way out, including the early returns on errors.
    const auto restore = qScopeGuard([warnings] { gdcm::Trace::SetWarning(warnings); });
    for (const auto& entry : praxis.ZyklusEntry.ZyklusgeraetEntry) {
        if (!entry->HasOpenDefect())
            continue;
        // Each device gets its own folder, so nothing of one can slip into another's archive. It
        // is removed at the end of the round, when the archive's bytes are already in memory.
        QTemporaryDir scratch;
        if (!scratch.isValid())
            return Fail(error, QStringLiteral("no temporary folder"));
        const TDateTime day = SubmissionDay(*entry);
        QByteArray archive;
        // The practice's stammid is the archive's password, so whoever unpacks it needs the same
        // value.
        if (!BuildArchive(*entry, praxis.stammid, day, scratch.path(), &archive, error))
            return false;
        // Archive and status use different keys: the archive goes by geraetid, the status by
        // zyklusgeraetid.
        server.SetDeviceArchive(entry->geraetid.toStdString(), 0, archive.toStdString());
        tervan::testserver::DemoUploadStatus status;
        status.status = 1;
        // Written as fourteen digits: a submission on 9 March 2024 gives 20240309160000.
        status.registerdate = FormatDateTime(QStringLiteral("yyyyMMddHHmmss"), day + 16.0 / 24.0).toStdString();
        server.SetUploadStatus(entry->zyklusgeraetid.toStdString(), status);
    }
    return true;
}
