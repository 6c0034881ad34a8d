/*
 * Translates the device model into the inputs of a transfer report: texts by placeholder name,
 * picture files by template object name, and documents to insert. Except for the date of the
 * Abnahme report, tests are looked up through Item, which picks the rubric from the numeric test
 * type. A missing device, rubric or test is tolerated and leads to an empty text or a left-out
 * entry. File paths are passed on as stored, without a check that the files exist.
 */
#include "imaging/report/TransferReportContent.h"

#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestPatientImageClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "model/TBRQTestPatientImagesClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TestEnums.h"

namespace {

const QString DateFormat = QStringLiteral("dd.MM.yyyy");

// The type alone decides which rubric is searched. The patient check is a plain range, so the enum
// values from ttPatient1 to ttS2K2D4 must stay together, with no foreign type between them. A type
// that fits no group, or a rubric the device lacks, gives null.
TBRQTestClass* Item(const TBRQTestDeviceClass* device, int type)
{
    if (!device)
        return nullptr;
    TBRQTestRubrikSubClass* rubrik = nullptr;
    if (TBRQTestClass::IsAbnahmeRubrikType(type))
        rubrik = device->AbnahmeRubrik;
    else if (TBRQTestClass::IsKonstanzRubrikType(type))
        rubrik = device->KonstanzRubrik;
    else if (type >= ttPatient1 && type <= ttS2K2D4)
        rubrik = device->PatientRubrik;
    return rubrik ? rubrik->FindTestByType(type) : nullptr;
}

TBRQTestPatientImageClass* PatientItem(const TBRQTestDeviceClass* device, int type)
{
    // dynamic_cast of a null pointer is null, so a missing test and a test of another class look
    // the same to the callers.
    return dynamic_cast<TBRQTestPatientImageClass*>(Item(device, type));
}

QString ImageDateText(const TBRQTestDeviceClass* device, int type)
{
    const TBRQTestClass* item = Item(device, type);
    // Date 0 stands for no date: the line stays empty instead of showing a formatted zero date.
    if (!item || item->Date == 0)
        return QString();
    return QStringLiteral("Aufnahme vom ") + FormatDateTime(DateFormat, item->Date);
}

QString PatientTitle(const TBRQTestPatientImageClass* item)
{
    if (!item)
        return QString();
    // Three outcomes: no test gives an empty text, a test with a PatientId shows it, and a test
    // without one is titled as a missing image.
    if (!item->PatientId.isEmpty())
        return QStringLiteral("Patientaufnahme - PatID: ") + item->PatientId;
    return QStringLiteral("Patientaufnahme - fehlende Aufnahme");
}

QString PatientNote(const TBRQTestPatientImageClass* item)
{
    if (!item)
        return QString();
    // The reason for a missing image takes precedence; the note appears only when no reason is
    // entered.
    return item->MissingReason.isEmpty() ? item->Note : item->MissingReason;
}

// Joins field of view and dose, leaving out whichever is absent. Width 80, height 50 and Dosis
// "120" give "80 x 50 mm", a line break and "120 mGy*cm²"; without a dose only the first line
// remains, with no trailing break.
QString VolumeInfo(const TBRQTestPatientImageClass* item)
{
    if (!item)
        return QString();
    QString fieldOfView;
    // Both sides must be positive, as a single one would print half a size.
    if (item->VolumeWidth > 0 && item->VolumeHeight > 0)
        fieldOfView = QString::number(item->VolumeWidth) + QStringLiteral(" x ") + QString::number(item->VolumeHeight)
            + QStringLiteral(" mm");
    QString dose;
    if (!item->Dosis.isEmpty())
        dose = item->Dosis + QStringLiteral(" mGy*cm²");
    if (!fieldOfView.isEmpty() && !dose.isEmpty())
        return fieldOfView + QLatin1Char('\n') + dose;
    return fieldOfView.isEmpty() ? dose : fieldOfView;
}

QString StoredFile(const TBRQTestClass* item)
{
    return item ? item->FilePath : QString();
}

} // namespace

QString TransferReportContent::DeviceLine(const TBRQTestDeviceClass* device)
{
    if (!device || !device->EntryCopy)
        return QString();
    const TBRQDeviceEntryClass& entry = device->EntryCopy->DeviceEntry;
    // The separators are added unconditionally, so an empty middle field leaves two spaces between
    // the outer ones.
    return entry.DeviceManufacturerEntry.text01 + QLatin1Char(' ') + entry.DeviceNameEntry.text01 + QLatin1Char(' ')
        + entry.DeviceTypEntry.text01;
}

QHash<QString, QString> TransferReportContent::Values(const TBRQPraxisInfoClass* praxis,
                                                      const TBRQTestDeviceClass* device, TDateTime today)
{
    QHash<QString, QString> v;
    const QString d = DeviceLine(device);
    // Without a praxis record the title is still written, just with an empty name.
    v.insert(QStringLiteral("reporttitle"), QStringLiteral("Sendebericht der Praxis ") + (praxis ? praxis->name1 : QString())
                                                + QStringLiteral(" vom ") + FormatDateTime(DateFormat, today));
    v.insert(QStringLiteral("doku_title"), QStringLiteral("Dokumentation für ") + d);
    v.insert(QStringLiteral("konstanz_title"), QStringLiteral("Gerätekonstanz für ") + d);
    v.insert(QStringLiteral("patient_title"), QStringLiteral("Patientenaufnahmen für ") + d);

    // Written also for date 0, as the form always shows this line.
    const TBRQTestClass* abnahme = device && device->AbnahmeRubrik ? device->AbnahmeRubrik->FindTestByType(ttAbnahmeXray)
                                                                   : nullptr;
    v.insert(QStringLiteral("date_of_abnahme_doc"),
             QStringLiteral("Abnahmebericht vom ") + FormatDateTime(DateFormat, abnahme ? abnahme->Date : 0));

    v.insert(QStringLiteral("uraufnahme_image_date"), ImageDateText(device, ttUraufnahme));
    v.insert(QStringLiteral("uraufnahme_kontrast_image_date"), ImageDateText(device, ttAbnahmeKontrast));
    // These types are listed one by one, so their enum values need not be consecutive. Index 0
    // belongs to the placeholder ending in 1.
    const int konstanzImages[] = { ttKonstanzImage1, ttKonstanzImage2, ttKonstanzImage3 };
    const int konstanzKontrast[] = { ttKonstanzKontrast1, ttKonstanzKontrast2, ttKonstanzKontrast3 };
    for (int i = 0; i < 3; ++i) {
        v.insert(QStringLiteral("konstanz_image_date%1").arg(i + 1), ImageDateText(device, konstanzImages[i]));
        v.insert(QStringLiteral("konstanz_kontrast_image_date%1").arg(i + 1), ImageDateText(device, konstanzKontrast[i]));
    }
    // Here the type is computed, so the four values from ttPatient1 and the four from ttS2K2D1
    // must each be consecutive: n = 3 reads ttPatient1 + 2 and ttS2K2D1 + 2 and prints the prefix
    // "C.3".
    for (int n = 1; n <= 4; ++n) {
        const QString prefix = QStringLiteral("C.%1  ").arg(n);
        const TBRQTestPatientImageClass* patient = PatientItem(device, ttPatient1 + n - 1);
        const TBRQTestPatientImageClass* s2k = PatientItem(device, ttS2K2D1 + n - 1);
        v.insert(QStringLiteral("pat_img_date%1").arg(n), ImageDateText(device, ttPatient1 + n - 1));
        v.insert(QStringLiteral("pat_img_date_S2K%1").arg(n), ImageDateText(device, ttS2K2D1 + n - 1));
        // The prefix stays even when the test is missing, so the numbering on the page has no
        // gaps.
        v.insert(QStringLiteral("pat_img_title%1").arg(n), prefix + PatientTitle(patient));
        v.insert(QStringLiteral("pat_img_title_S2K%1").arg(n), prefix + PatientTitle(s2k));
        v.insert(QStringLiteral("indikation%1").arg(n), patient ? patient->GetIndicationsText() : QString());
        v.insert(QStringLiteral("indikation_S2K%1").arg(n), s2k ? s2k->GetIndicationsText() : QString());
        v.insert(QStringLiteral("pat_notiz_%1").arg(n), PatientNote(patient));
        v.insert(QStringLiteral("pat_notiz_S2K%1").arg(n), PatientNote(s2k));
        // Tooth number and volume information are taken from the patient test only; the S2K tests
        // get no such placeholder.
        v.insert(QStringLiteral("pat_zahn_nr%1").arg(n),
                 patient && !patient->Zahnnr.isEmpty() ? QStringLiteral("Zahnangabe: ") + patient->Zahnnr : QString());
        v.insert(QStringLiteral("volume_info%1").arg(n), VolumeInfo(patient));
    }
    return v;
}

QList<QPair<QString, QString>> TransferReportContent::Pictures(const TBRQTestDeviceClass* device)
{
    QList<QPair<QString, QString>> pictures;
    if (!device)
        return pictures;
    // A test that is not found adds no entry. One that is found but has no file adds an entry with
    // an empty path, so the receiver must cope with empty paths;
    // TransferReportBuilder::LoadPicture answers them with a null image.
    auto add = [&](const QString& name, int type, bool thumbnail = false) {
        const TBRQTestClass* item = Item(device, type);
        if (!item)
            return;
        pictures.append({ name, thumbnail ? item->GetVolumeThumbnailPath() : StoredFile(item) });
    };
    // The two branches fill different sets of object names, which must match the objects of the
    // template chosen for the device. Only the names PatImg1 to PatImg4 occur in both.
    if (device->IsDVT()) {
        add(QStringLiteral("AbnahmeKontrast"), ttAbnahmeKontrast);
        add(QStringLiteral("AbnahmeHomogen"), ttAbnahmeHomogen);
        const int pairs[3][2] = { { ttKonstanzKontrast1, ttKonstanzHomogen1 },
                                  { ttKonstanzKontrast2, ttKonstanzHomogen2 },
                                  { ttKonstanzKontrast3, ttKonstanzHomogen3 } };
        for (int i = 0; i < 3; ++i) {
            add(QStringLiteral("KonstanzKontrast%1").arg(i + 1), pairs[i][0]);
            add(QStringLiteral("KonstanzHomogen%1").arg(i + 1), pairs[i][1]);
        }
        for (int n = 1; n <= 4; ++n)
            add(QStringLiteral("PatImgS2K%1").arg(n), ttS2K2D1 + n - 1);
        // For a DVT device these four show the volume's thumbnail instead of the stored file,
        // unlike the S2K pictures above.
        for (int n = 1; n <= 4; ++n)
            add(QStringLiteral("PatImg%1").arg(n), ttPatient1 + n - 1, true);
    } else {
        add(QStringLiteral("Uraufnahme"), ttUraufnahme);
        add(QStringLiteral("Konstanz1"), ttKonstanzImage1);
        add(QStringLiteral("Konstanz2"), ttKonstanzImage2);
        add(QStringLiteral("Konstanz3"), ttKonstanzImage3);
        for (int n = 1; n <= 4; ++n)
            add(QStringLiteral("PatImg%1").arg(n), ttPatient1 + n - 1);
    }
    return pictures;
}

QStringList TransferReportContent::AppendedDocuments(const TBRQTestDeviceClass* device)
{
    QStringList files;
    if (!device)
        return files;
    // Listed back to front, because each insertion lands right behind the cover page. Read in the
    // PDF, the order is ttAbnahmeXray, ttAbnahmeMonitor, then the Konstanz reports 1, 2 and 3.
    QList<int> types = { ttKonstanzReport3, ttKonstanzReport2, ttKonstanzReport1, ttAbnahmeMonitor, ttAbnahmeXray };
    // Put at the front of the list, this document is inserted first and so ends up behind all the
    // others.
    if (device->IsDVT())
        types.prepend(ttDosisBlenden);
    for (int type : types) {
        const QString file = StoredFile(Item(device, type));
        // Tests without a stored file are dropped here, so the returned list has no empty paths.
        if (!file.isEmpty())
            files.append(file);
    }
    return files;
}
