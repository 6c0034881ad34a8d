/*
 * Turns a Content into the JSON side file stored next to a test file, and turns such a file back
 * into a Content. Writing runs from ToJson through Serialize to an atomic replace of the file; the
 * order of the Append calls is the member order on disk. Reading goes through Load, which answers
 * from the current TestCheckScope if there is one and otherwise from disk; LoadObject and Read
 * build on it. The page kind is not stored, so Read infers it from the members it finds.
 * Indication keys come from TBRQIndikationClass in both directions.
 */
#include "model/SidecarJson.h"

#include "foundation/core/JsonAccessors.h"
#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonWriter.h"
#include "foundation/platform/AtomicFile.h"
#include "model/TBRQIndikationClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TestCheckScope.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace {

// Side files are a few kilobytes; anything far larger is not one of ours.
constexpr qint64 kMaxSidecarBytes = 16 * 1024 * 1024;

std::atomic<quint64> g_diskLoads{0};

// Every failure gives null, so a caller cannot tell a missing file from an oversized or malformed
// one.
std::shared_ptr<const JsonValue> LoadFromDisk(const QString& path)
{
    // Counted before the open, so attempts on missing files are included. Relaxed order is enough
    // because the counter guards no other data.
    g_diskLoads.fetch_add(1, std::memory_order_relaxed);
    // Opening fails for a missing file and for a folder.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // Checked before readAll, so an oversized file is not pulled into memory.
    if (file.size() > kMaxSidecarBytes)
        return nullptr;
    const QByteArray bytes = file.readAll();
    // A side file without content is a normal state: TBRQDokuTestClass::Check creates one as a
    // marker. It reads as no object.
    if (bytes.trimmed().isEmpty())
        return nullptr;
    // Older side files hold Windows-1252 text; the parser falls back to it.
    std::optional<JsonValue> value = ParseJson(bytes);
    if (!value || !value->IsObject())
        return nullptr;
    return std::make_shared<const JsonValue>(std::move(*value));
}

JsonValue Str(const QString& text)
{
    return JsonValue::MakeString(text);
}

// Collects the indications of an imageinfo object in file order. The kind comes from the member's
// key; the "typ" number stored inside the entry is not consulted.
void ReadIndications(const JsonValue* imageinfo, std::vector<SidecarIndication>& out)
{
    for (const auto& member : imageinfo->Members()) {
        if (!member.second.IsObject())
            continue;
        // 0 stands for a key of no kind. This also drops "volume", which is an object like the
        // indications but matches no key.
        int kind = 0;
        // The search covers the range from ikIndikation to ikChiru2D, so a kind added outside it
        // would be written by AppendIndication but not read back.
        for (int k = ikIndikation; k <= ikChiru2D; ++k) {
            if (TBRQIndikationClass::JsonKeyOfKind(k) == member.first) {
                kind = k;
                break;
            }
        }
        if (kind == 0)
            continue;
        // The first entry of a kind counts.
        bool seen = false;
        for (const SidecarIndication& known : out)
            seen = seen || known.typ == kind;
        if (seen)
            continue;
        const JsonValue* entry = &member.second;
        SidecarIndication indication;
        indication.typ = kind;
        indication.isset = GetJsonInt(entry, QStringLiteral("isset"), 0) != 0;
        indication.regio = GetJsonString(entry, QStringLiteral("regio"));
        indication.inditext = GetJsonString(entry, QStringLiteral("inditext"));
        indication.art = GetJsonString(entry, QStringLiteral("art"));
        out.push_back(indication);
    }
}

} // namespace

QString SidecarJson::PathFor(const QString& storedFilePath)
{
    // The dot counts only behind the last slash: "a.b/scan" becomes "a.b/scan.json", not "a.json".
    // With neither character both positions are -1 and the whole name is kept.
    const int slash = storedFilePath.lastIndexOf(QLatin1Char('/'));
    const int dot = storedFilePath.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > slash ? storedFilePath.left(dot) : storedFilePath;
    return base + QStringLiteral(".json");
}

SidecarJson::Content SidecarJson::CommonFor(const TBRQTestClass& item)
{
    Content c;
    c.typ = item.TestType;
    // Without a device entry both ids stay empty; ToJson still writes them, as empty strings.
    if (const TBRQZyklusDeviceEntryClass* entry = item.Entry()) {
        c.praxisguid = entry->praxisid;
        c.geraetezyklusguid = entry->zyklusgeraetid;
    }
    c.imagedate = item.Date;
    c.importsourcefilename = item.SourceFileName;
    return c;
}

QString SidecarJson::FormatDate(TDateTime date)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(date, y, m, d);
    // Zero padding keeps the widths fixed: 5 March 2024 gives "2024-03-05".
    return QStringLiteral("%1-%2-%3")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'));
}

void SidecarJson::AppendIndication(JsonValue& object, const SidecarIndication& indication)
{
    const QString key = TBRQIndikationClass::JsonKeyOfKind(indication.typ);
    if (key.isEmpty())
        return;
    JsonValue entry = JsonValue::MakeObject();
    entry.Append(QStringLiteral("typ"), JsonValue::MakeNumberText(QString::number(indication.typ)));
    entry.Append(QStringLiteral("isset"), JsonValue::MakeNumberText(indication.isset ? QStringLiteral("1") : QStringLiteral("0")));
    entry.Append(QStringLiteral("regio"), Str(indication.regio));
    entry.Append(QStringLiteral("inditext"), Str(indication.inditext));
    entry.Append(QStringLiteral("art"), Str(indication.art));
    object.Append(key, std::move(entry));
}

// The sequence of Append calls is the file format, so moving one changes the files. uploadDate is
// left out: a Content read from a stamped file and written again carries no "upload_date".
JsonValue SidecarJson::ToJson(const Content& c)
{
    JsonValue root = JsonValue::MakeObject();
    root.Append(QStringLiteral("typ"), JsonValue::MakeNumberText(QString::number(c.typ)));
    root.Append(QStringLiteral("praxisguid"), Str(c.praxisguid));
    root.Append(QStringLiteral("geraetezyklusguid"), Str(c.geraetezyklusguid));
    root.Append(QStringLiteral("imagedate"), Str(FormatDate(c.imagedate)));
    if (!c.importsourcefilename.isEmpty())
        root.Append(QStringLiteral("importsourcefilename"), Str(c.importsourcefilename));
    // Read takes a missing_image, patient or imageinfo member as the sign of a patient page, so a
    // common page must end before them.
    if (c.page == Page::Common)
        return root;

    JsonValue missing = JsonValue::MakeObject();
    // The flag is written as a string here, while an indication's "isset" is a bare number.
    missing.Append(QStringLiteral("missing"), Str(c.missing ? QStringLiteral("1") : QStringLiteral("0")));
    missing.Append(QStringLiteral("reason"), Str(c.reason));
    root.Append(QStringLiteral("missing_image"), std::move(missing));

    JsonValue patient = JsonValue::MakeObject();
    patient.Append(QStringLiteral("gebdate"), Str(FormatDate(c.gebdate)));
    patient.Append(QStringLiteral("vorname"), Str(c.vorname));
    patient.Append(QStringLiteral("nachname"), Str(c.nachname));
    patient.Append(QStringLiteral("patientid"), Str(c.patientid));
    root.Append(QStringLiteral("patient"), std::move(patient));

    JsonValue imageinfo = JsonValue::MakeObject();
    // The two pages order their members differently: 2D puts note and zahnnr before the
    // indications, 3D puts the indications first and the remaining members after them.
    if (c.page == Page::Patient2D) {
        imageinfo.Append(QStringLiteral("note"), Str(c.note));
        imageinfo.Append(QStringLiteral("zahnnr"), Str(c.zahnnr));
        for (const SidecarIndication& indication : c.indications)
            AppendIndication(imageinfo, indication);
    } else {
        for (const SidecarIndication& indication : c.indications)
            AppendIndication(imageinfo, indication);
        imageinfo.Append(QStringLiteral("note"), Str(c.note));
        // Written even when empty, as is "volume" below, because Read recognises a 3D page by the
        // presence of these members and not by their values.
        imageinfo.Append(QStringLiteral("dosis"), Str(c.dosis));
        imageinfo.Append(QStringLiteral("bohrschablone"), Str(c.bohrschablone));
        JsonValue volume = JsonValue::MakeObject();
        volume.Append(QStringLiteral("x"), Str(c.volumeX));
        volume.Append(QStringLiteral("y"), Str(c.volumeY));
        imageinfo.Append(QStringLiteral("volume"), std::move(volume));
    }
    root.Append(QStringLiteral("imageinfo"), std::move(imageinfo));
    return root;
}

QByteArray SidecarJson::Serialize(const Content& content)
{
    return WriteJson(ToJson(content)) + "\r\n";
}

bool SidecarJson::Write(const QString& path, const Content& content, QString* error)
{
    // Patient side files hold personal data: owner-only like every file of the device folder.
    const bool written = WriteFileAtomically(path, Serialize(content), error, true);
    // Reported to the check scope whatever the outcome; the caller learns from the return value
    // whether the write succeeded.
    TestCheckScope::Created(path);
    return written;
}

std::shared_ptr<const JsonValue> SidecarJson::Load(const QString& path)
{
    TestCheckScope* scope = TestCheckScope::Current();
    // Outside a scope each call goes to disk, so a changed file is seen at the next call.
    if (!scope)
        return LoadFromDisk(path);
    const auto found = scope->SideFiles.constFind(path);
    // The test is for the map entry, not for its value: a stored null is an answer too.
    if (found != scope->SideFiles.constEnd())
        return found.value();
    std::shared_ptr<const JsonValue> value = LoadFromDisk(path);
    // A null result is kept as well, so a missing or unusable file is not opened again while its
    // entry stands.
    scope->SideFiles.insert(path, value);
    return value;
}

std::optional<JsonValue> SidecarJson::LoadObject(const QString& path)
{
    const std::shared_ptr<const JsonValue> value = Load(path);
    if (!value)
        return std::nullopt;
    // Copies the whole tree, so the caller may change the result without touching the object
    // shared through the scope.
    return *value;
}

quint64 SidecarJson::DiskLoadCount()
{
    return g_diskLoads.load(std::memory_order_relaxed);
}

std::optional<SidecarJson::Content> SidecarJson::Read(const QString& path)
{
    const std::shared_ptr<const JsonValue> object = Load(path);
    if (!object)
        return std::nullopt;
    // The raw pointers taken from here on point into the tree that the shared pointer above keeps
    // alive until the Content is filled.
    const JsonValue* root = object.get();
    Content c;
    c.typ = GetJsonInt(root, QStringLiteral("typ"), 0);
    c.praxisguid = GetJsonString(root, QStringLiteral("praxisguid"));
    c.geraetezyklusguid = GetJsonString(root, QStringLiteral("geraetezyklusguid"));
    c.imagedate = GetJsonDateTime(root, QStringLiteral("imagedate"));
    c.importsourcefilename = GetJsonString(root, QStringLiteral("importsourcefilename"));
    c.uploadDate = GetJsonDateTime(root, QStringLiteral("upload_date"));

    const JsonValue* missing = FindJsonPair(root, QStringLiteral("missing_image"));
    const JsonValue* patient = FindJsonPair(root, QStringLiteral("patient"));
    const JsonValue* imageinfo = FindJsonPair(root, QStringLiteral("imageinfo"));
    // A member of the wrong type is passed over and its fields keep their defaults, but its
    // presence still counts when the page is chosen below.
    if (missing && missing->IsObject()) {
        c.missing = GetJsonInt(missing, QStringLiteral("missing"), 0) != 0;
        c.reason = GetJsonString(missing, QStringLiteral("reason"));
    }
    if (patient && patient->IsObject()) {
        c.gebdate = GetJsonDateTime(patient, QStringLiteral("gebdate"));
        c.vorname = GetJsonString(patient, QStringLiteral("vorname"));
        c.nachname = GetJsonString(patient, QStringLiteral("nachname"));
        c.patientid = GetJsonString(patient, QStringLiteral("patientid"));
    }
    if (imageinfo && imageinfo->IsObject()) {
        c.note = GetJsonString(imageinfo, QStringLiteral("note"));
        c.zahnnr = GetJsonString(imageinfo, QStringLiteral("zahnnr"));
        ReadIndications(imageinfo, c.indications);
        c.dosis = GetJsonString(imageinfo, QStringLiteral("dosis"));
        c.bohrschablone = GetJsonString(imageinfo, QStringLiteral("bohrschablone"));
        const JsonValue* volume = FindJsonPair(imageinfo, QStringLiteral("volume"));
        if (volume && volume->IsObject()) {
            c.volumeX = GetJsonString(volume, QStringLiteral("x"));
            c.volumeY = GetJsonString(volume, QStringLiteral("y"));
        }
        // Presence alone decides, even for a "volume" that is not an object. An imageinfo with
        // only note and zahnnr gives Patient2D; adding an empty "dosis" makes it Patient3D.
        const bool volumeMembers = FindJsonPair(imageinfo, QStringLiteral("dosis")) || volume;
        c.page = volumeMembers ? Page::Patient3D : Page::Patient2D;
    } else if (missing || patient) {
        // Reached when imageinfo is missing or no object. One of the other two members still marks
        // a patient page, taken as 2D; with neither, the page stays Common.
        c.page = Page::Patient2D;
    }
    return c;
}
