/*
 * Locates the stored file of one test item, reads its date from the sidecar JSON and derives a
 * result state from both. The path is put together from the client data folder, the device folder,
 * a group folder and a fixed file name per type, with a separate subfolder while a defect is open
 * or its correction confirmed. CheckTestDate needs that path, so ApplyDefect renews it before
 * checking again. TestCheckScope, where one is open, holds the data folder and the folders already
 * checked, which spares repeated lookups. Type numbers and state codes index the two tables, so
 * their order must match the constants.
 */
#include "model/TBRQTestClass.h"

#include "foundation/core/Clock.h"
#include "foundation/core/JsonAccessors.h"
#include "foundation/core/SharedConstants.h"
#include "foundation/core/TNewTools.h"
#include "foundation/platform/ContainedPath.h"
#include "model/SidecarJson.h"
#include "model/TestCheckScope.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <array>
#include <cmath>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcTestItem, "tervan.model.testitem")

namespace {

// The row position is the test type. The file name is part of the storage path, so changing one
// makes items already stored under the old name impossible to find.
struct TypeInfo {
    const char* name;
    const char* fileName;
};

// Display name and stored file name per test type 0..26.
const std::array<TypeInfo, 27> kTypes = {{
    {"undef", "undef"},
    {"Abnahme/ Teiabnahmeprüfbericht", "AbnahmeXRAY.pdf"},
    {"Abnahmeprüfbericht Befundmonitor", "AbnahmeMonitor.pdf"},
    {"Prüfbericht Konstanzaufnahmen 1", "Konstanz1.pdf"},
    {"Prüfbericht Konstanzaufnahmen 2", "Konstanz2.pdf"},
    {"Prüfbericht Konstanzaufnahmen 3", "Konstanz3.pdf"},
    {"Blendenüberprüfung und Dosismessung", "DosisBlenden.pdf"},
    {"Abnahme/ Referenzaufnahme", "Uraufnahme.dcm"},
    {"Konstanzaufnahme 1", "Konstanz1.dcm"},
    {"Konstanzaufnahme 2", "Konstanz2.dcm"},
    {"Konstanzaufnahme 3", "Konstanz3.dcm"},
    {"Abnahme Kontrast/ Mtf", "AbnahmeKontrast.dcm"},
    {"Abnahme Homogen", "AbnahmeHomogen.dcm"},
    {"1. Konstanz Kontrast/ Mtf", "KonstanzKontrast1.dcm"},
    {"1. Konstanz Homogen", "KonstanzHomogen1.dcm"},
    {"2. Konstanz Kontrast/ Mtf", "KonstanzKontrast2.dcm"},
    {"2. Konstanz Homogen", "KonstanzHomogen2.dcm"},
    {"3. Konstanz Kontrast/ Mtf", "KonstanzKontrast3.dcm"},
    {"3. Konstanz Homogen", "KonstanzHomogen3.dcm"},
    {"1. Patientenaufnahme", "Patient1.dcm"},
    {"2. Patientenaufnahme", "Patient2.dcm"},
    {"3. Patientenaufnahme", "Patient3.dcm"},
    {"4. Patientenaufnahme", "Patient4.dcm"},
    {"1. Primärdiagnostik", "S2K2D1.dcm"},
    {"2. Primärdiagnostik", "S2K2D2.dcm"},
    {"3. Primärdiagnostik", "S2K2D3.dcm"},
    {"4. Primärdiagnostik", "S2K2D4.dcm"},
}};

// The row position is the state code, so a new state goes at the end or the constants must move
// with it.
struct StateInfo {
    const char* shortText;
    const char* message;
    bool isError;
};

// Begins with the full stop because the messages it is appended to end without one; a stop added
// there would appear twice.
const char* const kCheckDates = ".\nBitte prüfen Sie die Datumsangaben.";

// Short text, message and error flag per result code 0..37. The message of
// 19 depends on the item's type and is filled in by TestStateMessage.
const std::array<StateInfo, 38> kStates = {{
    {"Noch nicht durchgeführt", "", false},
    {"Erfolgreich", "Erfolgreich.\nSie können auf Weiter klicken.", false},
    {"Aufnahme fehlt", "", false},
    {"Dokument fehlt", "", false},
    {"Dokument fehlt", "", false},
    {"Aufnahme fehlt", "Die Uraufnahme wurde noch nicht hinterlegt.", true},
    {"Das Abnahmedokument wurde vor der Uraufnahme erstellt", "Das Abnahmedokument wurde vor der Uraufnahme erstellt", true},
    {"Es liegen mehr als 7 Tage zwischen Uraufnahme und Abnahmedokument",
     "Es liegen mehr als 7 Tage zwischen Uraufnahme und Abnahmedokument", true},
    {"Die Konstanzprüfung wurde vor der Uraufnahme erstellt", "Die Konstanzprüfung wurde vor der Uraufnahme erstellt", true},
    {"Das Konstanzdokument wurde vor der Konstanzaufnahme erstellt",
     "Das Konstanzdokument wurde vor der Konstanzprüfung erstellt", true},
    {"Das Datum wurde bereits in der Konstanzprüfung 1 angegeben", "Das Datum wurde bereits in der Konstanzprüfung 1 angegeben", true},
    {"Das Datum wurde bereits in der Konstanzprüfung 2 angegeben", "Das Datum wurde bereits in der Konstanzprüfung 2 angegeben", true},
    {"Das Datum wurde bereits in der Konstanzprüfung 3 angegeben", "Das Datum wurde bereits in der Konstanzprüfung 3 angegeben", true},
    {"Das Datum wurde bereits in der Kontrastprüfung 1 angegeben", "Das Datum wurde bereits in der Kontrastprüfung 1 angegeben", true},
    {"Das Datum wurde bereits in der Kontrastprüfung 2 angegeben", "Das Datum wurde bereits in der Kontrastprüfung 2 angegeben", true},
    {"Das Datum wurde bereits in der Kontrastprüfung 3 angegeben", "Das Datum wurde bereits in der Kontrastprüfung 3 angegeben", true},
    {"Das Datum wurde bereits in der Homogenprüfung 1 angegeben", "Das Datum wurde bereits in der Homogenprüfung 1 angegeben", true},
    {"Das Datum wurde bereits in der Homogenprüfung 2 angegeben", "Das Datum wurde bereits in der Homogenprüfung 2 angegeben", true},
    {"Das Datum wurde bereits in der Homogenprüfung 3 angegeben", "Das Datum wurde bereits in der Homogenprüfung 3 angegeben", true},
    {"Es wurde kein Datum angegeben.", "", true},
    {"Es wurde ein Datum in der Zukunft angegeben.",
     "Bitte geben Sie ein Dateidatum ein, dass nicht in der Zukunft liegt.", true},
    {"Hinweis: Die Aufnahme ist älter als 3 Monate, kann aber verwendet werden.",
     "Hinweis: Die Aufnahme ist älter als 3 Monate, kann aber verwendet werden.", true},
    {"Die Aufnahme ist älter als 3 Monate", "Die Aufnahme ist älter als 3 Monate.", true},
    {"Begründung für fehlende Aufnahme fehlt.", "", false},
    {"Ungültiger Geburtstag", "Bitte geben Sie den Geburtstag des Patienten ein.", true},
    {"Patientname fehlt", "Patientname fehlt", false},
    {"Patient ID fehlt",
     "Patient ID fehlt.\nBitte geben Sie die Patientennummer so ein, wie sie in Ihrem Röntgenprogramm angezeigt wird.", true},
    {"Indikation fehlt",
     "Bitte wählen Sie eine Indikation, oder geben Sie sie ein.\nFalls keine Indikation vorliegt, geben Sie bitte den Grund für das Fehlen ein.",
     false},
    {"Zahnangabe fehlt", "Zahnangabe fehlt.\nBitte tragen Sie die Zahnangabe der Aufnahme ein.", false},
    {"Primärdiagnostik Leitlinienbild fehlt.", "S2K Leitlinienbild fehlt.", false},
    {"Volumenbreite fehlt", "Volumenbreite fehlt", false},
    {"Volumenhöhe fehlt", "Volumenhöhe fehlt", false},
    {"Volumenbreite ist ungültig.", "Volumenbreite ist ungültig. Geben Sie eine ganze Zahl ein.", false},
    {"Volumenhöhe ist ungültig.", "Volumenhöhe ist ungültig. Geben Sie eine ganze Zahl ein.", false},
    {"Dosisflächenprodukt fehlt", "Dosisflächenprodukt fehlt", false},
    {"Dosisflächenprodukt ist ungültig.",
     "Dosisflächenprodukt ist ungültig. Verwenden Sie als Dezimaltrennzeichen . oder ,", false},
    {"Dosisflächenprodukt höher als 500 mGycm².", "Dosisflächenprodukt ist zu hoch. Begründen Sie bitte.", false},
    {"Dosisflächenprodukt höher als 1000 mGycm².", "Dosisflächenprodukt ist zu hoch. Begründen Sie bitte.", false},
}};

// States 6 to 18 append the request to check the dates to their message.
bool AppendsCheckDates(int state)
{
    // Relies on these codes being contiguous; a state inserted between them would get the date
    // request too.
    return state >= tsAbnahmeDocBeforeReference && state <= tsDateInHomogen3;
}

QString GroupFolder(int type)
{
    if (type == ttUndef)
        return QStringLiteral("undef");
    if (type >= 1 && type <= 6)
        return QStringLiteral("Doku");
    // The acceptance images 7, 11 and 12 share this folder with the constancy images; only their
    // file names keep them apart.
    if (type >= 7 && type <= 18)
        return QStringLiteral("Konstanz");
    if (type >= 19 && type <= 26)
        return QStringLiteral("Patient");
    return QString();
}

// First and second sibling of a constancy group, or {0, 0}.
std::pair<int, int> Siblings(int type)
{
    // Reports, plain images, contrast images and homogeneity images form separate groups of three.
    // Type 15, for example, yields 13 and 17, the other two contrast images, and never a
    // homogeneity image.
    switch (type) {
    case 3: return {4, 5};
    case 4: return {3, 5};
    case 5: return {3, 4};
    case 8: return {9, 10};
    case 9: return {8, 10};
    case 10: return {8, 9};
    case 13: return {15, 17};
    case 15: return {13, 17};
    case 17: return {13, 15};
    case 14: return {16, 18};
    case 16: return {14, 18};
    case 18: return {14, 16};
    default: return {0, 0};
    }
}

// A plain decimal number: optional sign, digits, at most one decimal point
// (after "." and "," were unified). No exponent, no hexadecimal, no nan/inf.
bool ParsePlainDecimal(const QString& text, double& value)
{
    QString s = text.trimmed();
    // After this step "12,5" reads as 12.5, while "1.234,5" becomes "1.234.5" and is refused below
    // for its two points. Thousands separators are therefore not accepted.
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    if (s.isEmpty())
        return false;
    int i = 0;
    if (s[0] == QLatin1Char('+') || s[0] == QLatin1Char('-'))
        ++i;
    int digits = 0;
    int points = 0;
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            ++digits;
        else if (c == QLatin1Char('.'))
            ++points;
        else
            return false;
    }
    // Refuses a lone sign or a lone point, which the loop lets through.
    if (digits == 0 || points > 1)
        return false;
    bool ok = false;
    const double v = s.toDouble(&ok); // C locale: "." is the separator
    // A long run of digits can pass the loop and still exceed the range of a double.
    if (!ok || !std::isfinite(v))
        return false;
    // Written only on success, so a refused text leaves the caller's value alone.
    value = v;
    return true;
}

} // namespace

TBRQTestClass::TBRQTestClass(TBRQTestRubrikSubClass* owner, int testType, const QString& description)
    : OwnerRubrik(owner)
    , TestType(testType)
    , Description(description)
{
    // Must come after the owner is set, because the path is found through rubric, device and
    // entry. If one of them is missing, the path stays empty and the item counts as not stored.
    FilePath = GetTestFilePath(TestType, false);
}

TBRQTestClass::~TBRQTestClass() = default;

TBRQTestDeviceClass* TBRQTestClass::TestDevice() const
{
    return OwnerRubrik ? OwnerRubrik->OwnerDevice : nullptr;
}

const TBRQZyklusDeviceEntryClass* TBRQTestClass::Entry() const
{
    const TBRQTestDeviceClass* device = TestDevice();
    return device ? device->EntryCopy : nullptr;
}

int TBRQTestClass::RubrikKind() const
{
    return OwnerRubrik ? OwnerRubrik->Kind : rkUndef;
}

bool TBRQTestClass::IsVolumeItem() const
{
    // Volume items are stored as a folder instead of a single file. The guideline images 23 to 26
    // stay single files even in a 3D patient rubric.
    return RubrikKind() == rkPatient3D && !IsS2KImageType(TestType);
}

void TBRQTestClass::SetState(int state)
{
    State = state;
}

void TBRQTestClass::SetDate(TDateTime date)
{
    // CheckTestDate replaces this value when the sidecar can be read, so a stored date wins over
    // the one passed in.
    Date = date;
    CheckTestDate();
}

QString TBRQTestClass::WithoutExtension(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot counts only behind the last slash: "a.b/scan" is returned whole, while "a.b/scan.dcm"
    // becomes "a.b/scan".
    return dot > slash ? path.left(dot) : path;
}

int TBRQTestClass::WholeDaysApart(TDateTime a, TDateTime b)
{
    // The order of the two dates does not matter, so a date in the future yields a positive
    // distance as well.
    return std::abs(DayNumber(a) - DayNumber(b));
}

bool TBRQTestClass::StoredItemExists() const
{
    if (FilePath.isEmpty())
        return false;
    // The folder of a volume bears the file name without its extension: Patient1.dcm stands for
    // the folder Patient1.
    if (IsVolumeItem())
        return TestCheckScope::IsDir(WithoutExtension(FilePath));
    return TestCheckScope::IsFile(FilePath);
}

// Refreshes the date from the sidecar and then tests existence, missing date, future date and age,
// in that order; the first three end the check. No branch sets success: if nothing applies, State
// keeps its earlier value.
void TBRQTestClass::CheckTestDate()
{
    if (!FilePath.isEmpty()) {
        TDateTime date = 0;
        QString source;
        TDateTime upload = 0;
        // The members are assigned only after a successful read, so an unreadable sidecar does not
        // wipe a date entered by hand.
        if (ReadSidecarJson(SidecarPath(FilePath), date, source, &upload)) {
            Date = date;
            SourceFileName = source;
            UploadDate = upload;
        }
    }
    if (!StoredItemExists()) {
        State = tsNotDone;
        return;
    }
    // Zero stands for no date. It has to be caught before the age test, which would otherwise
    // measure a huge distance.
    if (Date == 0) {
        State = tsNoDate;
        return;
    }
    if (Date > TestCheckScope::Now()) {
        State = tsFutureDate;
        return;
    }
    if (TestType >= ttPatient1 && TestType <= ttPatient4) {
        // Only patient images age, and whole days decide: 100 days change nothing, 101 to 180 give
        // the hint, 181 or more give the stronger state. The larger limit is tested first because
        // it also satisfies the smaller one.
        const int days = WholeDaysApart(Date, TestCheckScope::Today());
        if (days > 180)
            State = tsOlderThan3Months;
        else if (days > 100)
            State = tsOlderThan3MonthsHint;
    }
}

void TBRQTestClass::Recheck()
{
    // Opened before the check so that the lookups below share one cache. It lives until the method
    // returns, so OnChange runs inside it as well.
    const TestCheckScope scope;
    CheckTestDate();
    if (OnChange)
        OnChange();
}

void TBRQTestClass::ApplyDefect(const BRQClient::_BRQ_MAENGEL_STRUCT& record)
{
    // Must precede the path lookup, which reads the status and id of the defect from this member.
    // In the reverse order the path would still point to the folder of the previous defect.
    Mangel = record;
    FilePath = GetTestFilePath(TestType, false);
    // If nothing exists at the new path, the check is skipped, and State and Date keep the values
    // they had before the defect arrived.
    if (!FilePath.isEmpty() && QFileInfo::exists(FilePath))
        CheckTestDate();
}

QString TBRQTestClass::GetCaption() const
{
    // The defect text takes the place of the description only in this one status; a confirmed
    // correction shows the description again.
    if (Mangel.status == dfDefectFound)
        return Mangel.mangel_text;
    return Description;
}

QString TBRQTestClass::GetTypeName(int type)
{
    return TestTypeName(type);
}

QString TBRQTestClass::TestTypeName(int type)
{
    if (type < 0 || type >= int(kTypes.size()))
        return QString();
    return QString::fromUtf8(kTypes[size_t(type)].name);
}

QString TBRQTestClass::TestTypeFileName(int type)
{
    if (type < 0 || type >= int(kTypes.size()))
        return QString();
    return QString::fromUtf8(kTypes[size_t(type)].fileName);
}

QString TBRQTestClass::GetStateText() const
{
    return TestStateText(State);
}

QString TBRQTestClass::TestStateText(int state)
{
    if (state < 0 || state >= int(kStates.size()))
        return QString();
    return QString::fromUtf8(kStates[size_t(state)].shortText);
}

QString TBRQTestClass::TestStateMessage(int state, bool& isError) const
{
    // Set before the range test so that the caller gets a defined flag for an unknown code too.
    isError = false;
    if (state < 0 || state >= int(kStates.size()))
        return QString();
    const StateInfo& info = kStates[size_t(state)];
    isError = info.isError;
    // Only the text depends on the type here; the error flag has already been taken from the
    // table. The table's own message for this state is empty, so it must not reach the lines
    // below.
    if (state == tsNoDate) {
        const int t = TestType;
        if (t >= 0 && t <= 2)
            return QStringLiteral("Bitte geben Sie das Datum der Abnahme ein.");
        if (t >= 3 && t <= 5)
            return QStringLiteral("Bitte geben Sie das Datum der Konstanzprüfung ein.");
        if (t == 6)
            return QStringLiteral("Bitte geben Sie das Datum der Prüfung ein.");
        if (t == 7 || t == 11 || t == 12)
            return QStringLiteral("Bitte geben Sie das Aufnahmedatum der Uraufnahme ein.");
        if ((t >= 8 && t <= 10) || (t >= 13 && t <= 18))
            return QStringLiteral("Bitte geben Sie das Aufnahmedatum der Konstanzprüfung ein.");
        if (t >= 19 && t <= 26)
            return QStringLiteral("Bitte geben Sie das Aufnahmedatum der Patientenaufnahme ein.");
        return QStringLiteral("Bitte geben Sie ein Dateidatum ein.");
    }
    // Some states have an empty message on purpose or by type, so callers must cope with an empty
    // text.
    QString message = QString::fromUtf8(info.message);
    if (AppendsCheckDates(state))
        message += QString::fromUtf8(kCheckDates);
    return message;
}

// Returns a path relative to the client data folder, or an empty one without an entry or device
// folder. With regular set, the defect is ignored and the normal group folder results.
QString TBRQTestClass::GetTestFolder(int type, bool regular) const
{
    const TBRQZyklusDeviceEntryClass* entry = Entry();
    if (!entry)
        return QString();
    const QString deviceFolder = entry->GetDeviceFolder();
    if (deviceFolder.isEmpty())
        return QString();
    QString group = GroupFolder(type);
    // A report of type 3 with a defect of id 42 lies in Doku/mangel/42 below the device folder,
    // apart from the original in Doku. Other statuses use the normal folder.
    if (!regular && (Mangel.status == dfDefectFound || Mangel.status == dfCorrectionConfirmed))
        group += QStringLiteral("/mangel/") + QString::number(Mangel.id);
    return deviceFolder + QLatin1Char('/') + group;
}

QString TBRQTestClass::ClientDataFolder()
{
    TestCheckScope* scope = TestCheckScope::Current();
    QString dataDir = scope ? scope->ClientDataDir : QString();
    // An empty cached value means not looked up yet, so a lookup that came back empty is repeated
    // on the next call.
    if (dataDir.isEmpty()) {
        TNewTools tools;
        dataDir = tools.GetClientDataDir(true);
        if (scope)
            scope->ClientDataDir = dataDir;
    }
    return dataDir;
}

// Returns the full path of the stored file, or an empty text if the data folder, the device folder
// or the containment check fails. Callers treat empty as absent, so each has to test for it before
// using the path.
QString TBRQTestClass::GetTestFilePath(int type, bool regular) const
{
    TestCheckScope* scope = TestCheckScope::Current();
    const QString dataDir = ClientDataFolder();
    if (dataDir.isEmpty())
        return QString();
    const QString relative = GetTestFolder(type, regular);
    if (relative.isEmpty())
        return QString();
    QString folder = dataDir + QLatin1Char('/') + relative;
    // A folder that has passed once is not checked again while the same scope is open. Failures
    // are not remembered and are tried again; without a scope the check runs on every call.
    if (!scope || !scope->Folders.contains(folder)) {
        // A linked folder could lead anywhere on the disk: the item then counts as absent.
        QString error;
        if (!MakePathInside(folder, dataDir, &error)) {
            qCWarning(lcTestItem).noquote() << "Test folder not available:" << error;
            return QString();
        }
        if (scope)
            scope->Folders.insert(folder);
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + TestTypeFileName(type);
}

QString TBRQTestClass::GetVolumeThumbnailPath() const
{
    // The preview lies inside the folder of the volume: Patient1.dcm leads to Patient1/thumb.tmb.
    return WithoutExtension(FilePath) + QStringLiteral("/thumb.tmb");
}

QString TBRQTestClass::SidecarPath(const QString& storedFilePath)
{
    return SidecarJson::PathFor(storedFilePath);
}

// On failure all outputs keep what the caller put in. The upload date is optional and skipped for
// a null pointer.
bool TBRQTestClass::ReadSidecarJson(const QString& path, TDateTime& imageDate, QString& sourceFileName,
                                    TDateTime* uploadDate)
{
    const std::shared_ptr<const JsonValue> object = SidecarJson::Load(path);
    if (!object)
        return false;
    imageDate = GetJsonDateTime(object.get(), QStringLiteral("imagedate"));
    sourceFileName = GetJsonString(object.get(), QStringLiteral("importsourcefilename"));
    if (uploadDate)
        *uploadDate = GetJsonDateTime(object.get(), QStringLiteral("upload_date"));
    return true;
}

// Fills path, type and date of the two other members of a constancy group, for comparison with
// this item's date.
void TBRQTestClass::GetSiblingStamps(_BRQ_FILE_TIME_STAMP& first, _BRQ_FILE_TIME_STAMP& second, bool regular) const
{
    const TestCheckScope scope;
    const auto [a, b] = Siblings(TestType);
    // Types outside the groups, such as 6 or 7, leave both stamps as they were passed in.
    if (a == 0)
        return;
    first.path = GetTestFilePath(a, regular);
    first.testtyp = a;
    second.path = GetTestFilePath(b, regular);
    second.testtyp = b;
    for (_BRQ_FILE_TIME_STAMP* stamp : {&first, &second}) {
        // Path and type are already set at this point, so a sibling without a file or sidecar
        // still names its place, while its date stays as the caller initialised it.
        if (stamp->path.isEmpty() || !TestCheckScope::IsFile(stamp->path))
            continue;
        TDateTime date = 0;
        QString source;
        if (ReadSidecarJson(SidecarPath(stamp->path), date, source))
            stamp->date = date;
    }
}

// Expects the type of the sibling that already has the date, not that of the item being checked:
// if image 9 repeats the date of image 8, the argument is 8. Reports have no code here and give
// tsNotDone.
int TBRQTestClass::DateUsedState(int siblingType)
{
    switch (siblingType) {
    case 8: return tsDateInKonstanz1;
    case 9: return tsDateInKonstanz2;
    case 10: return tsDateInKonstanz3;
    case 13: return tsDateInKontrast1;
    case 15: return tsDateInKontrast2;
    case 17: return tsDateInKontrast3;
    case 14: return tsDateInHomogen1;
    case 16: return tsDateInHomogen2;
    case 18: return tsDateInHomogen3;
    default: return tsNotDone;
    }
}

bool TBRQTestClass::CheckModality(const QString& modality, QStringList& expected) const
{
    const TBRQTestDeviceClass* device = TestDevice();
    // Without a device there is nothing to compare with, so the answer is no and the list of
    // expected modalities is not filled.
    if (!device)
        return false;
    return device->IsModalityExpected(TestType, modality, expected);
}

TDateTime TBRQTestClass::ParseCompactDateTime(const QString& text)
{
    // A part that is missing or not numeric reads as 0. The text "20240315" therefore gives
    // midnight of that day, and "20240315143000" gives 14:30 without milliseconds.
    auto part = [&text](int from, int length) {
        bool ok = false;
        const int value = text.mid(from, length).toInt(&ok);
        return ok ? value : 0;
    };
    TDateTime result = 0;
    // Fixed positions, year to milliseconds without separators: a text with dashes would shift the
    // parts. A combination that is no valid date returns 0, the same value that stands for no
    // date.
    if (!TryEncodeDateTime(part(0, 4), part(4, 2), part(6, 2), part(8, 2), part(10, 2), part(12, 2), part(14, 3),
                           result))
        return 0;
    return result;
}

// Any refused text gives the default, so a caller that must tell bad input from a real number
// needs a default outside the valid range.
double TBRQTestClass::ParseDecimalText(const QString& text, double defaultValue)
{
    double value = 0;
    return ParsePlainDecimal(text, value) ? value : defaultValue;
}

bool TBRQTestClass::IsAbnahmeRubrikType(int type)
{
    return type == 1 || type == 2 || type == 7 || type == 11 || type == 12;
}

bool TBRQTestClass::IsKonstanzRubrikType(int type)
{
    // Type 6, the dose report, belongs to this rubric but has no siblings and is not an image.
    return (type >= 3 && type <= 6) || (type >= 8 && type <= 10) || (type >= 13 && type <= 18);
}

bool TBRQTestClass::IsKonstanzImageType(int type)
{
    return (type >= 8 && type <= 10) || (type >= 13 && type <= 18);
}

bool TBRQTestClass::Is3DImageType(int type)
{
    // Covers the acceptance pair 11 and 12 as well as the constancy images; volume patient images
    // are not included.
    return type >= 11 && type <= 18;
}

bool TBRQTestClass::IsS2KImageType(int type)
{
    return type >= 23 && type <= 26;
}

bool TBRQTestClass::IsMonitorOrKonstanzReportType(int type)
{
    // Takes in the monitor report, type 2, although it belongs to the acceptance rubric.
    return type >= 2 && type <= 5;
}

// Contrast and homogeneity images come in neighbouring pairs, contrast with the odd number. Either
// one finds the contrast image: 13 and 14 both give 13, and a type outside the pairs gives 0.
int TBRQTestClass::GetKontrastType(int type)
{
    switch (type) {
    case 11: case 12: return 11;
    case 13: case 14: return 13;
    case 15: case 16: return 15;
    case 17: case 18: return 17;
    default: return 0;
    }
}

// Counterpart of GetKontrastType for the even member: 13 and 14 both give 14. The two must keep
// the same pairs, or an image would be matched with one from another test.
int TBRQTestClass::GetHomogenType(int type)
{
    switch (type) {
    case 11: case 12: return 12;
    case 13: case 14: return 14;
    case 15: case 16: return 16;
    case 17: case 18: return 18;
    default: return 0;
    }
}
