/*
 * Checks PdfFormFiller on the device change form, which is compiled into the program as a Qt
 * resource. The tests pass the form's bytes to WriteAndFill together with the values, then read
 * the written file and look the fields up by name through ReadFields. Texts read back as they were
 * set and check boxes as "1" or "0". The outcomes separate a failed write, which leaves no file,
 * from a failed fill, which leaves the written bytes in place.
 */
#include "imaging/pdf/PdfFormFiller.h"

#include "tests/support/TestDataFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// An absent resource gives an empty array, the same input the tests use for a form that is
// missing.
QByteArray Resource(const QString& name)
{
    QFile file(QStringLiteral(":/RC_DATA/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(PdfFormFillerTest, TheDeviceChangeFormHasEveryFieldTheProgramFills)
{
    const QHash<QString, QString> fields = PdfFormFiller::ReadFields(Resource("RES_PDF_DEVICE_CHANGES"));
    // The default "missing" tells an absent field from an empty one, since a plain lookup would
    // return an empty string for both.
    for (const char* name : { "Textfeld 1_20", "Textfeld 1_21", "Textfeld 1_22", "Textfeld 1", "Textfeld 1_2",
                              "Textfeld 1_3", "Textfeld 1_6", "Textfeld 1_18" })
        EXPECT_EQ(fields.value(QString::fromLatin1(name), QStringLiteral("missing")), QString()) << name;
    // No default is needed here: an absent box reads as an empty string, which already differs
    // from "0".
    for (const char* name : { "Markierfeld 1", "Markierfeld 1_2", "Markierfeld 1_3", "Markierfeld 1_4", "Markierfeld 1_5",
                              "Markierfeld 1_6", "Markierfeld 1_7" })
        EXPECT_EQ(fields.value(QString::fromLatin1(name)), QStringLiteral("0")) << name;
}

TEST(PdfFormFillerTest, FilledValuesReadBackWithUmlauts)
{
    TestDataFolders folders;
    const QString path = folders.Root() + "/Vorlage_Geräte_Änderung.pdf";
    PdfFormFiller::FieldValues values;
    values.texts.insert("Textfeld 1_20", QStringLiteral("Zahnarztpraxis Dr. Jürgen Groß"));
    values.texts.insert("Textfeld 1_22", QStringLiteral("50667 Köln"));
    // The form has no field of this name. The fill must still succeed and must not add the field.
    values.texts.insert("Unbekannt", QStringLiteral("x"));
    values.checks.insert("Markierfeld 1_4", true);
    values.checks.insert("Markierfeld 1_5", false);
    QString error;
    ASSERT_EQ(PdfFormFiller::WriteAndFill(path, Resource("RES_PDF_DEVICE_CHANGES"), values, &error),
              PdfFormFiller::Outcome::Filled)
        << error.toStdString();
    const QHash<QString, QString> fields = PdfFormFiller::ReadFields(ReadAll(path));
    EXPECT_EQ(fields.value("Textfeld 1_20"), QStringLiteral("Zahnarztpraxis Dr. Jürgen Groß"));
    EXPECT_EQ(fields.value("Textfeld 1_22"), QStringLiteral("50667 Köln"));
    EXPECT_EQ(fields.value("Textfeld 1_21"), QString());
    EXPECT_EQ(fields.value("Markierfeld 1_4"), QStringLiteral("1"));
    EXPECT_EQ(fields.value("Markierfeld 1"), QStringLiteral("0"));
    EXPECT_FALSE(fields.contains("Unbekannt"));
    // Hidden files are listed too, so a temporary file left beside the form would fail the
    // comparison.
    const QStringList leftovers = QDir(folders.Root()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers, QStringList({ "Vorlage_Geräte_Änderung.pdf" }));
}

TEST(PdfFormFillerTest, AMissingFormOrUnwritableTargetWritesNothing)
{
    TestDataFolders folders;
    QString error;
    const QString path = folders.Root() + "/form.pdf";
    EXPECT_EQ(PdfFormFiller::WriteAndFill(path, QByteArray(), {}, &error), PdfFormFiller::Outcome::WriteFailed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
    // The parent folder does not exist, so this fails on the target while the form itself is good.
    const QString unwritable = folders.Root() + "/missing-folder/form.pdf";
    EXPECT_EQ(PdfFormFiller::WriteAndFill(unwritable, Resource("RES_PDF_DEVICE_CHANGES"), {}, &error),
              PdfFormFiller::Outcome::WriteFailed);
    EXPECT_FALSE(QFileInfo::exists(unwritable));
}

TEST(PdfFormFillerTest, ADocumentThatIsNoPdfLeavesTheWrittenFile)
{
    TestDataFolders folders;
    const QString path = folders.Root() + "/form.pdf";
    QString error;
    // The bytes are written before they are parsed, so the file exists by the time filling fails.
    EXPECT_EQ(PdfFormFiller::WriteAndFill(path, QByteArray("not a pdf"), {}, &error), PdfFormFiller::Outcome::FillFailed);
    EXPECT_EQ(ReadAll(path), QByteArray("not a pdf"));
}
