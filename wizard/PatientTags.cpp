/*
 * Moves patient data between a page's fields and the DICOM elements of an image. Write is the way
 * in: it settles the character set first, then passes the typed texts through SetText and
 * CleanDicomText, anonymises the name and codes the tooth through ToothCodes. ReadTooth is the way
 * back and uses the same code table. No state is kept between calls; the tag list given to Write
 * is changed in place, and changes already made stay when it returns false.
 */
#include "wizard/PatientTags.h"

#include "imaging/dicom/TDICOMToolsClass.h"
#include "imaging/io/DicomTagList.h"
#include "wizard/ToothCodes.h"

#include <QStringList>

namespace {

// Replaces the element with the cleaned, limited value, or with an empty one.
bool SetText(DicomTagList& tags, std::uint16_t group, std::uint16_t element, TIEDicomTagType vr, const QString& value)
{
    const QString clean = PatientTags::CleanDicomText(value);
    if (clean.isEmpty())
        return tags.SetTagString(group, element, QString());
    return TDICOMToolsClass().SetTagLimited(&tags, group, element, true, vr, clean);
}

} // namespace

namespace PatientTags {

// Characters are exchanged one for one, so the length stays the same: "12\34" becomes "12/34". A
// text made only of control characters ends up as blanks, not as an empty text.
QString CleanDicomText(const QString& text)
{
    QString result = text;
    for (QChar& c : result) {
        if (c == QLatin1Char('\\'))
            c = QLatin1Char('/');
        else if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return result;
}

void SplitDicomName(const QString& name, QString& family, QString& given)
{
    if (name.isEmpty())
        return;
    const qsizetype caret = name.indexOf(QLatin1Char('^'));
    if (caret < 0) {
        family = name;
        return;
    }
    // "Muster^Anna^Dr" gives the family name "Muster" and the given name "AnnaDr": the parts
    // behind the first caret are joined without a blank.
    family = name.left(caret);
    given = name.mid(caret + 1);
    given.remove(QLatin1Char('^'));
}

int PatientAge(TDateTime birthday, TDateTime today)
{
    if (birthday == 0)
        return 0;
    // A birthday on 15.06.1990 seen on 10.03.2024 gives 20240310 - 19900615 = 339695, so 33 years;
    // on 15.06.2024 the difference is 340000, so 34.
    const auto number = [](TDateTime date) {
        int y = 0, m = 0, d = 0;
        DecodeDate(date, y, m, d);
        return y * 10000 + m * 100 + d;
    };
    // Full years are the difference of the two numbers without its last four digits.
    return (number(today) - number(birthday)) / 10000;
}

QString BirthdayCaption(int age, bool required)
{
    const QString caption = required ? QStringLiteral("Geburtstag (*)") : QStringLiteral("Geburtstag");
    if (age < 1)
        return caption;
    return caption + QStringLiteral(" (Alter: ") + QString::number(age) + QLatin1Char(')');
}

QString ReadTooth(const DicomTagList& tags, std::uint16_t group, std::uint16_t element)
{
    // The laterality stands once at the top level of the image and is applied to every item of the
    // sequence.
    const QString laterality = tags.GetTagText(0x0020, 0x0062);
    if (!tags.Contains(group, element))
        return ToothCodes::SnomedToTooth(tags.GetTagText(0x0008, 0x0100), laterality);
    if (!tags.IsSequence(group, element))
        return QString();
    QStringList teeth;
    const int count = tags.SequenceItemCount(group, element);
    for (int i = 0; i < count; ++i)
        teeth << ToothCodes::SnomedToTooth(tags.SequenceItem(group, element, i).GetTagText(0x0008, 0x0100),
                                           laterality);
    return teeth.join(QLatin1Char(';'));
}

bool Write(DicomTagList& tags, const Values& values, QString* reason)
{
    // The character set has to be settled before any text is written, as the texts that follow are
    // meant to be stored in it.
    bool ok = tags.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192"));
    if (!ok) {
        // Texts the file's own set cannot decode would block the image for
        // good: they go (named in the log, never their values), the rest moves.
        const QStringList removed = tags.RemoveUndecodableTexts();
        // With nothing removed a second attempt would meet the same texts, so it is made only
        // after a removal.
        if (!removed.isEmpty()) {
            qWarning("Patient image: texts that cannot be converted to UTF-8 removed: %s",
                     qUtf8Printable(removed.join(QStringLiteral(", "))));
            ok = tags.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192"));
        }
        if (!ok) {
            if (reason)
                *reason = QStringLiteral("Die Zeichen der Datei können nicht nach UTF-8 umgewandelt werden.");
            return false;
        }
    }
    // Each setter stands to the left of "&& ok": it runs even after an earlier failure, and one
    // failure still makes the final result false.
    ok = SetText(tags, 0x0010, 0x0020, dvLO, values.patientId) && ok;
    ok = tags.SetTagString(0x0010, 0x0030, values.birthday > 0 ? FormatDateTime(QStringLiteral("yyyyMMdd"),
                                                                                 values.birthday)
                                                                : QString()) &&
         ok;
    ok = SetText(tags, 0x0040, 0x1002, dvLO, values.indication) && ok;
    ok = TDICOMToolsClass().AnonymizeTags(&tags) && ok;
    if (values.toothShown) {
        const QString lower = values.tooth.toLower();
        if (lower == QLatin1String("bwr"))
            ok = tags.SetTagString(0x0020, 0x0062, QStringLiteral("R")) && ok;
        else if (lower == QLatin1String("bwl"))
            ok = tags.SetTagString(0x0020, 0x0062, QStringLiteral("L")) && ok;
        // A tooth text without a code leaves this list empty. The old sequence is deleted all the
        // same, so the source's tooth does not survive next to a changed field.
        QList<DicomTagList> items;
        const QString code = ToothCodes::ToothToSnomed(values.tooth);
        if (!code.isEmpty()) {
            DicomTagList item;
            ok = TDICOMToolsClass().SetTagLimited(&item, 0x0008, 0x0100, true, dvSH, code) && ok;
            items << item;
        }
        tags.DeleteTag(0x0008, 0x2228);
        ok = tags.SetSequence(0x0008, 0x2228, items) && ok;
    }
    return ok;
}

} // namespace PatientTags
