/*
 * Holds the rules by which a test page judges an imported file: whether two pictures are the same,
 * whether one is in colour, whether a file is a volume, which date it offers and which help note
 * fits a state. The functions keep no state between calls, and a date of 0 means that none was
 * found. DetectFileDate builds on PdfCreationDate and the EXIF reader, and IsSameImage on
 * Similarity. Reading a DICOM header or a PDF goes through the imaging helpers, the rest works on
 * the values passed in.
 */
#include "wizard/TestPageChecks.h"

#include "imaging/io/DicomTagList.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/pdf/PdfDecoderClient.h"
#include "model/TBRQTestClass.h"
#include "wizard/ExifReader.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace TestPageChecks {

namespace {

// The weights add up to 100, so white stays 255 and the result fits 0 to 255. The division
// truncates: pure red gives 5355 / 100 = 53.
int Gray(QRgb p)
{
    return (21 * qRed(p) + 71 * qGreen(p) + 8 * qBlue(p)) / 100;
}

} // namespace

double Similarity(const QImage& a, const QImage& b)
{
    const int w = std::min(a.width(), b.width());
    const int h = std::min(a.height(), b.height());
    // Without a common area there is nothing to compare, and the division at the end would be by
    // zero.
    if (w < 1 || h < 1)
        return 0;
    // Both pictures are brought to 32 bits per pixel, because the loop reads the scan lines as
    // QRgb values.
    const QImage ca = a.convertToFormat(QImage::Format_RGB32);
    const QImage cb = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(ca.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(cb.constScanLine(y));
        qint64 line = 0;
        for (int x = 0; x < w; ++x)
            line += std::abs(Gray(la[x]) - Gray(lb[x]));
        sum += double(line) / 255.0;
    }
    // For two 2 x 2 pictures that differ in one pixel, black against white, the sum is 1 and the
    // result 1 - 1/4 = 0.75.
    return 1.0 - sum / (double(w) * double(h));
}

bool IsSameImage(const QImage& a, const QString& uidA, const QImage& b, const QString& uidB)
{
    if (a.width() < 2 || a.height() < 2 || b.isNull())
        return false;
    // Equal UIDs settle the matter without comparing pixels, and two different ones do so as well.
    // Only a UID missing on either side leads on to the gray comparison.
    if (!uidB.isEmpty()) {
        if (uidA == uidB)
            return true;
        if (!uidA.isEmpty())
            return false;
    }
    if (Similarity(a, b) < 0.995)
        return false;
    // If B has a UID here, A has none, so the result is false even for matching pixels. Only a B
    // without a UID can be accepted by its picture.
    return uidB.isEmpty() || uidA == uidB;
}

bool IsColourImage(const QImage& image)
{
    if (image.isNull() || image.isGrayscale())
        return false;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 r = 0, g = 0, b = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            r += qRed(line[x]);
            g += qGreen(line[x]);
            b += qBlue(line[x]);
        }
    }
    const qint64 n = qint64(rgb.width()) * rgb.height();
    if (n == 0)
        return false;
    // The averages are whole numbers, so small differences vanish: 100.9 red and 100.2 green both
    // count as 100. A faint tint therefore does not make a picture a colour image.
    return !(r / n == g / n && g / n == b / n);
}

bool IsVolumeFile(const QString& path, TDateTime& date)
{
    DicomTagList tags;
    if (!ImageLoader::ReadDicomHeader(path, &tags).ok())
        return false;
    bool ok = false;
    // A missing or unreadable frame count is taken as 0, so the file is no volume and the date
    // stays untouched.
    int frames = tags.GetTagText(0x0028, 0x0008).trimmed().toInt(&ok);
    if (!ok)
        frames = 0;
    // The date has a lower limit than the result: a file with two or three frames can set the date
    // and still return false. The caller's date is replaced only by a valid one.
    if (frames >= 2) {
        QString text = tags.GetTagText(0x0008, 0x0020).trimmed();
        if (text.isEmpty())
            text = tags.GetTagText(0x0008, 0x0022).trimmed();
        if (!text.isEmpty()) {
            const TDateTime value = CompactToDateTimePadded(text);
            if (value > 0)
                date = value;
        }
    }
    return frames > 3;
}

TDateTime ParseCompactDateTime(const QString& text)
{
    return TBRQTestClass::ParseCompactDateTime(text);
}

TDateTime ParseEnteredDate(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    // The pattern only checks the digits. "31.02.2024" passes it and is left to the encoder, whose
    // refusal gives 0; the captures are handed over as year, month, day.
    TDateTime result = 0;
    if (!TryEncodeDateTime(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt(), 0, 0, 0,
                           0, result))
        return 0;
    return result;
}

QString FormatShortDate(TDateTime date)
{
    return FormatDateTime(QStringLiteral("dd.MM.yyyy"), date);
}

TDateTime PdfCreationDate(const QString& path)
{
    // A user's PDF is read by Poppler in the decoder helper only. Its date
    // sits behind the trailer, so the helper needs the whole document: a
    // larger one gives its file times instead.
    constexpr qint64 MaxBytes = 64 * 1024 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxBytes)
        return 0;
    const QByteArray bytes = file.read(MaxBytes);
    // A read that ended early is given up here, since a PDF cut short would lack the end that the
    // helper needs.
    if (bytes.size() != file.size())
        return 0;
    const QDateTime created = PdfDecoderClient::CreationDate(bytes);
    if (!created.isValid())
        return 0;
    return FromQDateTime(created.toLocalTime());
}

TDateTime DetectFileDate(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension.isEmpty() || extension == QLatin1String("dcm") || extension == QLatin1String("dic"))
        return 0;
    // A date from inside the file wins. The file system's times are used only when the document or
    // picture offers none.
    TDateTime detected = extension == QLatin1String("pdf") ? PdfCreationDate(path) : ExifReader::DateTimeOriginal(path);
    if (detected > 0)
        return detected;
    const QFileInfo info(path);
    const QDateTime written = info.lastModified();
    const TDateTime lastWrite = written.isValid() ? FromQDateTime(written.toLocalTime()) : 0;
    TDateTime birth = 0;
    if (!GetFileDateTime(path, birth))
        birth = 0;
    // Copying a file usually gives it a new birth time but keeps the last write: written on 10
    // March and copied on 12 March gives 10 March.
    if (lastWrite > 0 && birth > 0)
        return std::min(lastWrite, birth);
    return lastWrite > 0 ? lastWrite : birth;
}

ResultHint HintForState(int state, int testType)
{
    const QString checkDates = QStringLiteral("Bitte prüfen Sie die Datumsangaben.");
    switch (state) {
    case 2:
        return {ResultHint::ImageArea, QStringLiteral("Datei hinzufügen"),
                QStringLiteral("Klicken Sie auf das '+' oder ziehen Sie eine Datei hierher")};
    case 3:
        return {ResultHint::ImageArea, QStringLiteral("Dokument hinzufügen"),
                QStringLiteral("Klicken Sie auf das '+' oder ziehen Sie eine PDF-Datei hierher.\nFalls Sie Ihr Dokument "
                               "nicht digital vorliegen haben, können Sie es einscannen.\nKlicken Sie hierfür auf Scannen.")};
    case 6:
        return {ResultHint::DateField, QStringLiteral("Das Abnahmedokument wurde vor der Uraufnahme erstellt"), checkDates};
    case 7:
        return {ResultHint::DateField,
                QStringLiteral("Es liegen mehr als ") + QStringLiteral("7") +
                    QStringLiteral(" Tage zwischen Uraufnahme und Abnahmedokument"),
                checkDates};
    case 8:
        return {ResultHint::DateField, QStringLiteral("Die Konstanzprüfung wurde vor der Uraufnahme erstellt"), checkDates};
    // The sentence depends on the test type: type 4 asks for the date of the constancy test, type
    // 7 for that of the first image. A type outside 0 to 26 keeps the title but gets an empty
    // text.
    case 19: {
        QString text;
        if (testType >= 0 && testType <= 2)
            text = QStringLiteral("Bitte geben Sie das Datum der Abnahme ein.");
        else if (testType >= 3 && testType <= 5)
            text = QStringLiteral("Bitte geben Sie das Datum der Konstanzprüfung ein.");
        else if (testType == 6)
            text = QStringLiteral("Bitte geben Sie das Datum der Prüfung ein.");
        else if (testType == 7 || testType == 11 || testType == 12)
            text = QStringLiteral("Bitte geben Sie das Aufnahmedatum der Uraufnahme ein.");
        else if ((testType >= 8 && testType <= 10) || (testType >= 13 && testType <= 18))
            text = QStringLiteral("Bitte geben Sie das Aufnahmedatum der Konstanzprüfung ein.");
        else if (testType >= 19 && testType <= 26)
            text = QStringLiteral("Bitte geben Sie das Aufnahmedatum der Patientenaufnahme ein.");
        return {ResultHint::DateField, QStringLiteral("Fehlendes Datum"), text};
    }
    case 20:
        return {ResultHint::DateField, QStringLiteral("Datum"),
                QStringLiteral("Das eingegebene Datum liegt in der Zukunft.\nBitte prüfen Sie die Angabe.")};
    case 21:
        return {ResultHint::DateField, QStringLiteral("Die Aufnahme ist älter als 3 Monate"),
                QStringLiteral("Die Aufnahme kann verwendet werden, falls Sie aber eine neuere Aufnahmen haben, "
                               "verwenden Sie bitte diese.")};
    case 22:
        return {ResultHint::DateField, QStringLiteral("Die Aufnahme ist älter als 3 Monate"),
                QStringLiteral("Bitte prüfen Sie die Datumsangaben, oder importieren Sie eine neuere Aufnahme.")};
    default:
        break;
    }
    // These states carry no words of their own. The anchor alone tells the caller that the patient
    // part has to supply the note.
    if (state >= 23 && state <= 37)
        return {ResultHint::PatientCallback, QString(), QString()};
    return {};
}

} // namespace TestPageChecks
