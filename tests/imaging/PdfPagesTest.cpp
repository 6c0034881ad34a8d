/*
 * Checks PdfPages by giving each page its own width and reading the widths back with qpdf, so a
 * list such as 201, 401, 202 shows both which pages are present and their order. The inputs come
 * from the fixtures as bytes, and the helpers here put them into a temporary folder where an
 * operation on files is tested. Inserting is tried on bytes in memory and on files, and a refused
 * operation must leave its target byte for byte as it was.
 */
#include "imaging/pdf/PdfPages.h"
#include "tests/imaging/PdfFixtures.h"

#include <gtest/gtest.h>

// qpdf's own pointer type is not used here.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <cmath>

using namespace pdffixtures;

namespace {

// Rounds the width of each MediaBox to whole points, as the box may hold fractions. qpdf throws if
// the document is broken or needs a password, so this is for results expected to open.
QList<int> PageWidths(const QByteArray& pdf)
{
    QPDF document;
    document.setSuppressWarnings(true);
    // qpdf reads from this memory without copying it, so pdf has to outlive document.
    document.processMemoryFile("test", pdf.constData(), std::size_t(pdf.size()), "");
    QList<int> widths;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(document).getAllPages()) {
        const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
        widths << int(std::lround(box.urx - box.llx));
    }
    return widths;
}

// The document with one text field on its first page.
QByteArray WithFormField(const QByteArray& pdf)
{
    QPDF document;
    document.processMemoryFile("plain", pdf.constData(), std::size_t(pdf.size()), "");
    // The field has to be an indirect object, because the page's /Annots and the form's /Fields
    // must both refer to the same one.
    QPDFObjectHandle field = document.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [ 10 10 100 30 ] >>"));
    // Taking the front page needs a document with at least one page.
    QPDFObjectHandle page = QPDFPageDocumentHelper(document).getAllPages().front().getObjectHandle();
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({ field }));
    document.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [ ] >>"));
    // The handles returned by getKey share the stored array, so appending here changes the
    // document itself.
    document.getRoot().getKey("/AcroForm").getKey("/Fields").appendItem(field);
    QPDFWriter writer(document);
    writer.setOutputMemory();
    writer.write();
    // The bytes belong to this shared buffer, so they are copied into the QByteArray before it is
    // released.
    const auto buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

// Replaces a file of the same name. The QFile closes on return, so the data is flushed before a
// caller uses the path. A failed open is reported with EXPECT because ASSERT cannot be used in a
// function that returns a value.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(PdfPagesTest, InsertPutsAllSourcePagesBeforeTheIndexInTheirOrder)
{
    struct Case {
        int index;
        QList<int> expected;
    };
    // The index is the place of the first inserted page, counted from 0. With three target pages,
    // 1 puts 401 and 402 after 201. Values below 0 act as 0, and values above 3 append.
    const Case cases[] = {
        { -5, { 401, 402, 201, 202, 203 } },
        { 0, { 401, 402, 201, 202, 203 } },
        { 1, { 201, 401, 402, 202, 203 } },
        { 2, { 201, 202, 401, 402, 203 } },
        { 3, { 201, 202, 203, 401, 402 } },
        { 99, { 201, 202, 203, 401, 402 } },
    };
    const QByteArray target = MakePdf({ 201, 202, 203 });
    const QByteArray source = MakePdf({ 401, 402 });
    for (const Case& c : cases) {
        // InsertBytes changes its first argument, so each case starts from a fresh copy of the
        // target.
        QByteArray merged = target;
        const PdfPages::Result result = PdfPages::InsertBytes(&merged, source, c.index);
        ASSERT_TRUE(result.ok) << result.errorText.toStdString();
        EXPECT_EQ(PageWidths(merged), c.expected) << c.index;
        EXPECT_EQ(PdfPages::PageCount(merged), 5);
    }
}

TEST(PdfPagesTest, InsertIntoAFileReplacesItWholeAndPrivately)
{
    QTemporaryDir dir;
    const QString target = WriteFile(dir, QStringLiteral("report.pdf"), MakePdf({ 201, 202 }));
    const QString source = WriteFile(dir, QStringLiteral("annex.pdf"), MakePdf({ 401 }));
    const PdfPages::Result result = PdfPages::Insert(target, source, 1);
    ASSERT_TRUE(result.ok) << result.errorText.toStdString();
    EXPECT_EQ(PageWidths(ReadFile(target)), (QList<int> { 201, 401, 202 }));
    EXPECT_EQ(PdfPages::PageCountOfFile(target), 3);
    // The replaced file must not be readable by the group or by others.
    EXPECT_EQ(QFileInfo(target).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // Only the report and the annex may remain. Hidden files count, so a leftover temporary file
    // would make it three.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(PdfPagesTest, DocumentsThatNeedAPasswordOrAreBrokenAreRefusedAndTheTargetKept)
{
    QTemporaryDir dir;
    const QByteArray original = MakePdf({ 201, 202 });
    const QString target = WriteFile(dir, QStringLiteral("report.pdf"), original);
    struct Case {
        const char* name;
        QByteArray source;
        // Part of the German message, enough to tell a password problem from an unreadable
        // document.
        const char* expectedText;
    };
    const Case cases[] = {
        { "user password", Encrypted(MakePdf({ 401 }), "secret"), "Kennwort" },
        { "garbage", QByteArray("%PDF-1.4 this is not a document"), "nicht gelesen" },
        { "empty", QByteArray(), "nicht gelesen" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same source file, while the target is never rewritten, so
        // damage done by one case would also show in the next.
        const QString source = WriteFile(dir, QStringLiteral("source.pdf"), c.source);
        const PdfPages::Result result = PdfPages::Insert(target, source, 1);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.errorText.contains(QString::fromUtf8(c.expectedText))) << result.errorText.toStdString();
        EXPECT_EQ(ReadFile(target), original);

        // The same source goes through the in-memory path, which must leave its target alone as
        // well.
        QByteArray bytes = original;
        EXPECT_FALSE(PdfPages::InsertBytes(&bytes, c.source, 0).ok);
        EXPECT_EQ(bytes, original);
        QString error;
        // A count of -1 marks a failure, so it cannot be mistaken for a document without pages.
        EXPECT_EQ(PdfPages::PageCount(c.source, &error), -1);
        EXPECT_FALSE(error.isEmpty());
    }
    // The same holds when the locked document is the target.
    const QByteArray locked = Encrypted(original, "secret");
    const QString lockedPath = WriteFile(dir, QStringLiteral("locked.pdf"), locked);
    EXPECT_FALSE(PdfPages::Insert(lockedPath, WriteFile(dir, QStringLiteral("a.pdf"), MakePdf({ 401 })), 0).ok);
    EXPECT_EQ(ReadFile(lockedPath), locked);
    EXPECT_FALSE(PdfPages::Insert(target, dir.filePath(QStringLiteral("missing.pdf")), 0).ok);
    EXPECT_EQ(ReadFile(target), original);
}

TEST(PdfPagesTest, AnEmptyUserPasswordOpensAndNormaliseDecrypts)
{
    // The document is encrypted, but its user password is empty, so it opens without asking for
    // one.
    const QByteArray protectedPdf = Encrypted(MakePdf({ 201, 202 }), "");
    EXPECT_EQ(PdfPages::PageCount(protectedPdf), 2);
    QByteArray merged = MakePdf({ 301 });
    ASSERT_TRUE(PdfPages::InsertBytes(&merged, protectedPdf, 1).ok);
    EXPECT_EQ(PageWidths(merged), (QList<int> { 301, 201, 202 }));

    QByteArray normalised = protectedPdf;
    ASSERT_TRUE(PdfPages::Normalise(&normalised).ok);
    // Opened directly with qpdf, because the page functions accept the encrypted form too and
    // would not show the difference.
    QPDF document;
    document.processMemoryFile("normalised", normalised.constData(), std::size_t(normalised.size()), "");
    EXPECT_FALSE(document.isEncrypted());
    EXPECT_EQ(PageWidths(normalised), (QList<int> { 201, 202 }));
}

TEST(PdfPagesTest, DeletePagesRemovesTheGivenPagesAndIgnoresOthers)
{
    QByteArray pdf = MakePdf({ 201, 202, 203, 204 });
    // The indices refer to the document before any removal: 0 and 2 take out 201 and 203, although
    // 203 has moved to index 1 once 201 is gone. The repeated 2 must not remove a further page,
    // and 7 and -1 are outside the document.
    ASSERT_TRUE(PdfPages::DeletePages(&pdf, { 0, 2, 2, 7, -1 }).ok);
    EXPECT_EQ(PageWidths(pdf), (QList<int> { 202, 204 }));
}

TEST(PdfPagesTest, HasAcroFormOnlyForDocumentsWithFields)
{
    const QByteArray plain = MakePdf({ 201 });
    EXPECT_FALSE(PdfPages::HasAcroForm(plain));
    EXPECT_TRUE(PdfPages::HasAcroForm(WithFormField(plain)));
    // Unreadable bytes count as having no form instead of raising an error.
    EXPECT_FALSE(PdfPages::HasAcroForm(QByteArray("garbage")));
}
