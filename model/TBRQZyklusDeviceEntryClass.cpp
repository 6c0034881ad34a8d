/*
 * Represents one device within a review cycle: its server record, documents and defects, and the
 * local folder in which its test files lie. The record comes from JSON, but zyklus, folge and
 * praxisid are supplied by the owning cycle, and the folder methods depend on the first two. Ids
 * from the server become path components, so the folder methods check them first and return an
 * empty path if one is unfit. The defect list can later be updated by id and decides whether the
 * device still has something open.
 */
#include "model/TBRQZyklusDeviceEntryClass.h"

#include "foundation/core/JsonAccessors.h"
#include "foundation/core/JsonValue.h"
#include "foundation/core/SharedConstants.h"
#include "foundation/core/TNewTools.h"
#include "model/JsonRecordFields.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

TBRQZyklusDeviceEntryClass::TBRQZyklusDeviceEntryClass()
{
    Clear();
}

TBRQZyklusDeviceEntryClass::~TBRQZyklusDeviceEntryClass() = default;

void TBRQZyklusDeviceEntryClass::Clear()
{
    userdatum = 0;
    praxisid.clear();
    zyklusgeraetid.clear();
    zyklusid.clear();
    geraetid.clear();
    geraetindex = 0;
    folie = false;
    sensor = false;
    standort.clear();
    zyklus.clear();
    folge = 0;
    ohnepruefunginfou.clear();
    ohnepruefunginfod.clear();
    ohnepruefunginfoa.clear();
    ohnepruefunginfof.clear();
    ohnepruefunginfop.clear();
    UploadStatus.Clear();
    DeviceEntry.Clear();
    ClearDokuEntries();
    mangelliste.clear();
}

void TBRQZyklusDeviceEntryClass::ClearDokuEntries()
{
    DokuEntries.clear();
}

void TBRQZyklusDeviceEntryClass::ReadFromJSON(const JsonValue* value)
{
    // UploadStatus, folge, zyklus and praxisid are not touched here, so they keep what the object
    // held before.
    zyklusgeraetid = RecordText(value, QStringLiteral("zyklusgeraetid"));
    zyklusid = RecordText(value, QStringLiteral("zyklusid"));
    geraetid = RecordText(value, QStringLiteral("geraetid"));
    geraetindex = RecordInt(value, QStringLiteral("geraetindex"), 0);
    userdatum = RecordDateTime(value, QStringLiteral("userdatum"));
    standort = RecordText(value, QStringLiteral("standort"));
    folie = RecordBool(value, QStringLiteral("folie"), false);
    sensor = RecordBool(value, QStringLiteral("sensor"), false);
    ohnepruefunginfou = RecordText(value, QStringLiteral("ohnepruefunginfou"));
    ohnepruefunginfod = RecordText(value, QStringLiteral("ohnepruefunginfod"));
    ohnepruefunginfoa = RecordText(value, QStringLiteral("ohnepruefunginfoa"));
    ohnepruefunginfof = RecordText(value, QStringLiteral("ohnepruefunginfof"));
    ohnepruefunginfop = RecordText(value, QStringLiteral("ohnepruefunginfop"));

    // The array is read into the single DeviceEntry, one element after another, so a later element
    // works on what an earlier one left.
    if (const JsonValue* devices = GetJsonArray(value, QStringLiteral("DeviceEntry"))) {
        for (const JsonValue& device : devices->Items())
            DeviceEntry.ParseDeviceJson(&device);
    }

    if (const JsonValue* documents = GetJsonArray(value, QStringLiteral("DokuEntries"))) {
        for (const JsonValue& document : documents->Items()) {
            auto doku = std::make_unique<TBRQZyklusDeviceDokuClass>();
            doku->ReadFromJSON(&document);
            DokuEntries.push_back(std::move(doku));
        }
    }

    if (const JsonValue* defects = GetJsonArray(value, QStringLiteral("mangelliste"))) {
        for (const JsonValue& element : defects->Items()) {
            BRQClient::_BRQ_MAENGEL_STRUCT_EX record;
            record.Mangel.id = RecordInt(&element, QStringLiteral("id"), 0);
            record.testtyp = RecordInt(&element, QStringLiteral("testtyp"), 0);
            record.Mangel.status = RecordInt(&element, QStringLiteral("status"), 0);
            record.Mangel.mangel_text = RecordText(&element, QStringLiteral("mangel_text"));
            record.Mangel.corrected_by_praxis = RecordInt(&element, QStringLiteral("corrected_by_praxis"), 0);
            record.Mangel.registerdate = RecordDateTime(&element, QStringLiteral("registerdate"));
            // Records without a positive testtyp are dropped. Kept ones are appended, so a second
            // read without Clear would hold the same defect twice.
            if (record.testtyp > 0)
                mangelliste.push_back(record);
        }
    }
}

void TBRQZyklusDeviceEntryClass::Assign(const TBRQZyklusDeviceEntryClass* source)
{
    // Without the self check, ClearDokuEntries below would empty the very list that is about to be
    // copied.
    if (source == nullptr || source == this)
        return;
    zyklusgeraetid = source->zyklusgeraetid;
    zyklusid = source->zyklusid;
    geraetid = source->geraetid;
    geraetindex = source->geraetindex;
    folie = source->folie;
    sensor = source->sensor;
    userdatum = source->userdatum;
    standort = source->standort;
    DeviceEntry.Assign(&source->DeviceEntry);
    UploadStatus = source->UploadStatus;
    folge = source->folge;
    zyklus = source->zyklus;
    praxisid = source->praxisid;
    ohnepruefunginfou = source->ohnepruefunginfou;
    ohnepruefunginfod = source->ohnepruefunginfod;
    ohnepruefunginfoa = source->ohnepruefunginfoa;
    ohnepruefunginfof = source->ohnepruefunginfof;
    ohnepruefunginfop = source->ohnepruefunginfop;

    ClearDokuEntries();
    DokuEntries.reserve(source->DokuEntries.size());
    for (const auto& document : source->DokuEntries) {
        // The documents are owned through unique_ptr, so the copy gets its own objects and
        // outlives the source.
        auto copy = std::make_unique<TBRQZyklusDeviceDokuClass>();
        copy->Assign(document.get());
        DokuEntries.push_back(std::move(copy));
    }

    mangelliste = source->mangelliste;
}

bool TBRQZyklusDeviceEntryClass::IsDVT() const
{
    const int type = DeviceEntry.DeviceTypEntry.keynr;
    // The answer also picks the table of file names in GetTestJsonFiles, so a new volume type has
    // to be added here to get the right files.
    return type == 40 || type == 50;
}

bool TBRQZyklusDeviceEntryClass::IsRubricRequired(const QString& exemption)
{
    // "1", "2" and "g" in either case lift the requirement. Any other text, including an empty
    // one, leaves the rubric required.
    if (exemption == u"1" || exemption == u"2")
        return false;
    return exemption.toLower() != u"g";
}

bool TBRQZyklusDeviceEntryClass::IsAbnahmeRequired() const
{
    return IsRubricRequired(ohnepruefunginfou);
}

bool TBRQZyklusDeviceEntryClass::IsKonstanzRequired() const
{
    return IsRubricRequired(ohnepruefunginfod);
}

bool TBRQZyklusDeviceEntryClass::IsPatientImagesRequired() const
{
    return IsRubricRequired(ohnepruefunginfop);
}

QString TBRQZyklusDeviceEntryClass::FolderComponentProblem(const QString& value)
{
    // An empty component must be refused because cleanPath folds double slashes: with an empty
    // geraetid the path would become the cycle's folder instead of a device's.
    if (value.isEmpty())
        return QStringLiteral("ist leer");
    // cleanPath would resolve these two, so ".." as geraetid would lead one level up, out of the
    // cycle's folder.
    if (value == u"." || value == u"..")
        return QStringLiteral("ist \".\" oder \"..\"");
    for (const QChar c : value) {
        if (c == u'/' || c == u'\\' || c == QChar(0) || c.category() == QChar::Other_Control)
            return QStringLiteral("enthält ein unzulässiges Zeichen");
    }
    // The limit applies to UTF-8 bytes, not characters: "ä" counts as two, so a name with umlauts
    // reaches it sooner.
    if (value.toUtf8().size() > MaxFolderComponentBytes)
        return QStringLiteral("ist zu lang");
    return QString();
}

QString TBRQZyklusDeviceEntryClass::DeviceFolderProblem() const
{
    const struct {
        const char* name;
        const QString* value;
    } parts[] = {{"zyklusid", &zyklusid}, {"zyklus", &zyklus}, {"geraetid", &geraetid}};
    // The first unfit id ends the check, so the message names one id even if several are bad.
    for (const auto& part : parts) {
        const QString problem = FolderComponentProblem(*part.value);
        if (!problem.isEmpty())
            return QStringLiteral("Die Kennung \"%1\" %2.").arg(QLatin1String(part.name), problem);
    }
    return QString();
}

QString TBRQZyklusDeviceEntryClass::GetDeviceFolder() const
{
    if (!DeviceFolderProblem().isEmpty())
        return QString();
    // zyklus and folge run together without a separator: zyklusid "Z7", zyklus "2024", folge 1 and
    // geraetid "G3" give "Z7/20241/G3". Changing this form would cut devices off from the folders
    // they already have.
    return zyklusid + u'/' + zyklus + QString::number(folge) + u'/' + geraetid;
}

QString TBRQZyklusDeviceEntryClass::GetDeviceFolderPath(const QString& clientDataDir) const
{
    const QString relative = GetDeviceFolder();
    if (clientDataDir.isEmpty() || relative.isEmpty())
        return QString();
    const QString base = QDir::cleanPath(clientDataDir);
    const QString path = QDir::cleanPath(base + u'/' + relative);
    // The components are plain names, so this only fails for an odd base
    // (e.g. "/"), but a device folder must never end up beside the data.
    const QString prefix = base.endsWith(u'/') ? base : base + u'/';
    // The prefix ends in a slash so that whole components are compared: for the base "/data", a
    // path such as "/data2/x" does not match. The length test refuses a path that is nothing more
    // than the base.
    if (!path.startsWith(prefix) || path.size() <= prefix.size())
        return QString();
    return path;
}

TDateTime TBRQZyklusDeviceEntryClass::GetNewestJsonTime() const
{
    TNewTools tools;
    const QString folder = GetDeviceFolderPath(tools.GetClientDataDir(true));
    if (folder.isEmpty())
        return 0;
    const QFileInfo root(folder);
    // The iterator's flags cover just what lies below the start folder, so a linked device folder
    // has to be turned away here. A folder that does not exist yet also gives 0.
    if (root.isSymLink() || !root.isDir())
        return 0;

    TDateTime newest = 0;
    // QDir::Files with NoSymLinks yields regular files only, and the iterator
    // does not descend into linked folders without FollowSymlinks.
    QDirIterator it(folder, {QStringLiteral("*.json")},
                    QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QDateTime written = info.lastModified();
        if (!written.isValid())
            continue;
        // All file times are converted to local time before comparing, so they share one scale. If
        // no JSON file is found, newest stays 0.
        const TDateTime time = FromQDateTime(written.toLocalTime());
        if (time > newest)
            newest = time;
    }
    return newest;
}

void TBRQZyklusDeviceEntryClass::GetTestJsonFiles(const QString& folder, QStringList& list) const
{
    // The names are relative to the device folder: 22 for volume devices and 13 for the others.
    // They must match the names under which the tests are stored.
    static const char* const volumeNames[] = {
        "Doku/AbnahmeMonitor.json", "Doku/AbnahmeXRAY.json", "Doku/DosisBlenden.json",
        "Doku/Konstanz1.json", "Doku/Konstanz2.json", "Doku/Konstanz3.json",
        "Konstanz/AbnahmeHomogen.json", "Konstanz/AbnahmeKontrast.json",
        "Konstanz/KonstanzHomogen1.json", "Konstanz/KonstanzKontrast1.json",
        "Konstanz/KonstanzHomogen2.json", "Konstanz/KonstanzKontrast2.json",
        "Konstanz/KonstanzHomogen3.json", "Konstanz/KonstanzKontrast3.json",
        "Patient/Patient1.json", "Patient/Patient2.json", "Patient/Patient3.json",
        "Patient/Patient4.json", "Patient/S2K2D1.json", "Patient/S2K2D2.json",
        "Patient/S2K2D3.json", "Patient/S2K2D4.json",
    };
    static const char* const flatNames[] = {
        "Doku/AbnahmeMonitor.json", "Doku/AbnahmeXRAY.json", "Doku/Konstanz1.json",
        "Doku/Konstanz2.json", "Doku/Konstanz3.json", "Konstanz/Uraufnahme.json",
        "Konstanz/Konstanz1.json", "Konstanz/Konstanz2.json", "Konstanz/Konstanz3.json",
        "Patient/Patient1.json", "Patient/Patient2.json", "Patient/Patient3.json",
        "Patient/Patient4.json",
    };
    // Callers pass the folder with its trailing separator; add it if missing
    // so a name never sticks to the folder's last component.
    const QString prefix = (folder.isEmpty() || folder.endsWith(u'/')) ? folder : folder + u'/';
    // The names are appended without looking at the disk, so callers must expect files that do not
    // exist. Whatever the list already held stays in front.
    if (IsDVT()) {
        for (const char* name : volumeNames)
            list.append(prefix + QLatin1String(name));
    } else {
        for (const char* name : flatNames)
            list.append(prefix + QLatin1String(name));
    }
}

bool TBRQZyklusDeviceEntryClass::HasOpenDefect() const
{
    for (const auto& record : mangelliste) {
        // A correction that has not been uploaded still counts as open. The rubrics ask this of
        // their device's entry before checking their own items.
        if (record.Mangel.status == dfDefectFound && record.Mangel.corrected_by_praxis != dfCorrectedUploaded)
            return true;
    }
    return false;
}

bool TBRQZyklusDeviceEntryClass::UpdateDefect(const BRQClient::_BRQ_MAENGEL_STRUCT& defect)
{
    for (auto& record : mangelliste) {
        // Just the first record with this id is replaced, and its testtyp stays because that lies
        // outside Mangel. An unknown id adds nothing and returns false.
        if (record.Mangel.id == defect.id) {
            record.Mangel = defect;
            return true;
        }
    }
    return false;
}
