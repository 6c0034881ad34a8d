/*
 * Checks the transfer report from its XML layout to the finished PDF. Layouts are loaded into a
 * ReportTemplate, TransferReportContent derives texts, pictures and appended documents from a
 * device, and ReportRenderer replaces the placeholders and paints pages as images or as PDF.
 * TfmReport is tested as the way in to a whole report: it gets its data through SetReportData()
 * before CreateReport(), where an empty path asks for a preview and any other path for a file. The
 * preview presenter is set on the class and not on a report, so the fixture has to reset it.
 */
#include "tests/model/TestModelFixture.h"
#include "tests/imaging/PdfFixtures.h"

#include "imaging/report/ReportRenderer.h"
#include "imaging/report/ReportTemplate.h"
#include "imaging/report/TransferReportBuilder.h"
#include "imaging/report/TransferReportContent.h"
#include "imaging/report/TfmReport.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestRubrikSubClass.h"

#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <poppler-qt6.h>


#include <cmath>

using namespace testmodel;

namespace {

// Uses EXPECT because the ASSERT macros need a function returning void. After a failed load the
// test goes on with whatever the layout holds, and the page count check fails as well.
ReportTemplate LoadNamed(const QString& name)
{
    ReportTemplate layout;
    QString error;
    EXPECT_TRUE(TransferReportBuilder::LoadTemplate(name, &layout, &error)) << error.toStdString();
    return layout;
}

} // namespace

TEST(ReportTemplateTest, BuiltInTemplatesHaveThePagesAndPicturesTheDeviceFills)
{
    struct Case {
        const char* name;
        int pages;
        int kind;
    };
    // One name is in upper case and one in lower case, so the lookup has to accept both.
    for (const Case& c : { Case { "RES_REPORT_2D", 3, kKey2D }, Case { "res_report_3d", 4, kKeyDVT } }) {
        const ReportTemplate layout = LoadNamed(QString::fromLatin1(c.name));
        EXPECT_EQ(layout.Pages().size(), c.pages) << c.name;
        // Every object stays on the A4 paper.
        for (const ReportTemplate::Page& page : layout.Pages()) {
            for (const ReportTemplate::Object& o : page.objects) {
                // Width and height may be negative, so the edges are taken as the smaller and
                // larger end: x = 50 with w = -20 spans 30 to 50. Positions count from the margin,
                // which is added to get the place on the 210 x 297 mm paper.
                const double left = layout.MarginMm() + std::min(o.x, o.x + o.w);
                const double right = layout.MarginMm() + std::max(o.x, o.x + o.w);
                const double bottom = layout.MarginMm() + std::max(o.y, o.y + o.h);
                EXPECT_GE(left, 0.0) << c.name << " " << o.text.toStdString();
                EXPECT_LE(right, 210.0) << c.name << " " << o.text.toStdString();
                EXPECT_LE(bottom, 297.0) << c.name << " " << o.text.toStdString();
            }
        }
    }
}

TEST(ReportTemplateTest, BrokenOrEmptyTemplatesAreRefused)
{
    // Each entry fails for another reason: no input, XML cut short, no page, a wrong root element,
    // a coordinate that is no number, an unknown element, and an object outside a page.
    const QByteArray cases[] = {
        "",
        "<report>",
        "<report></report>",
        "<other><page/></other>",
        "<report><page><text x=\"a\" y=\"0\" w=\"1\" h=\"1\">t</text></page></report>",
        "<report><page><blink x=\"0\" y=\"0\" w=\"1\" h=\"1\"/></page></report>",
        "<report><text x=\"0\" y=\"0\" w=\"1\" h=\"1\">t</text></report>",
    };
    for (const QByteArray& xml : cases) {
        ReportTemplate layout;
        QString error;
        EXPECT_FALSE(layout.Load(xml, &error)) << xml.constData();
        // A refused load must not leave half a layout behind, and the caller needs a text to show.
        EXPECT_TRUE(layout.IsEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
    ReportTemplate layout;
    // The error argument is optional; an unknown name is refused without it too.
    EXPECT_FALSE(TransferReportBuilder::LoadTemplate(QStringLiteral("RES_REPORT_NONE"), &layout));
}

TEST(ReportRendererTest, PlaceholdersAreReplacedOnceAndNeverRescanned)
{
    // The practice value itself contains a placeholder and markup. Both must come out unchanged,
    // because values are text entered by users and not part of the template.
    const QHash<QString, QString> values = {
        { QStringLiteral("a"), QStringLiteral("A") },
        { QStringLiteral("practice"), QStringLiteral("[a] <b>bold</b>") },
    };
    struct Case {
        const char* text;
        const char* expected;
    };
    // An unknown name becomes empty, while a bracket that is not closed stays as text. In "[[a]]"
    // the inner "[a]" becomes "A" and the outer brackets stay; scanning the result "[A]" again
    // would find an unknown name and wrongly leave nothing.
    const Case cases[] = {
        { "[a]", "A" },
        { "x [a] y [a]", "x A y A" },
        { "[A]", "" },               // names compare case-sensitively
        { "[unknown]!", "!" },
        { "[practice]", "[a] <b>bold</b>" },
        { "open [a", "open [a" },
        { "[[a]]", "[A]" },
        { "", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReportRenderer::ResolvePlaceholders(QString::fromUtf8(c.text), values), QString::fromUtf8(c.expected))
            << c.text;
}

TEST(ReportRendererTest, PicturesAreFittedIntoTheirBoxAndMissingOnesLeaveItEmpty)
{
    ReportTemplate layout;
    ASSERT_TRUE(layout.Load("<report margin=\"10\"><page>"
                            "<picture name=\"P1\" x=\"0\" y=\"0\" w=\"80\" h=\"40\"/>"
                            "<picture name=\"P2\" x=\"100\" y=\"0\" w=\"80\" h=\"40\"/>"
                            "</page></report>"));
    QImage tall(100, 400, QImage::Format_Grayscale8);
    tall.fill(0);
    // P2 is in the layout but gets no picture, which must not stop the rendering.
    const ReportRenderer renderer(layout, {}, { { QStringLiteral("P1"), tall } });
    const QList<QImage> pages = renderer.RenderPages(50.8); // 2 pixels per mm
    ASSERT_EQ(pages.size(), 1);
    const QImage& page = pages.first();
    // A4 at 2 pixels per mm: 210 * 2 = 420 and 297 * 2 = 594.
    EXPECT_EQ(page.size(), QSize(420, 594));
    // Takes millimetres inside the margin, as the template does, and adds the 10 mm itself: (40,
    // 20) reads pixel (100, 60). The threshold of 64 leaves room for smoothing of the black
    // picture against white paper.
    auto isBlack = [&](double xMm, double yMm) { return qGray(page.pixel(int((10 + xMm) * 2), int((10 + yMm) * 2))) < 64; };
    // 100 x 400 into 80 x 40 mm: 10 mm wide, centred at 40 mm.
    EXPECT_TRUE(isBlack(40, 20));
    // The height limits the scale, 40 mm for 400 pixels, so the picture spans 35 to 45 mm. 36 lies
    // just inside; 30 and 50 are within the box but beside the picture.
    EXPECT_TRUE(isBlack(36, 2));
    EXPECT_FALSE(isBlack(30, 20));
    EXPECT_FALSE(isBlack(50, 20));
    EXPECT_FALSE(isBlack(140, 20)); // P2 has no picture

    QByteArray pdf;
    QBuffer buffer(&pdf);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    // The same renderer serves both outputs, so painting the page images must not use it up.
    ASSERT_TRUE(renderer.WritePdf(&buffer));
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
}

class TransferReportContentTest : public TestModelFixture {};

TEST_F(TransferReportContentTest, ValuesFollowTheDeviceAndItsStoredItems)
{
    auto entry = MakeEntry(kKeyDVT);
    entry->DeviceEntry.DeviceManufacturerEntry.text01 = QStringLiteral("Maker");
    entry->DeviceEntry.DeviceNameEntry.text01 = QStringLiteral("Vol 9");
    entry->DeviceEntry.DeviceTypEntry.text01 = QStringLiteral("DVT");
    TBRQTestDeviceClass* device = MakeDevice(*entry);
    TBRQPraxisInfoClass praxis;
    // The name contains the very placeholder whose value it becomes part of, which would recurse
    // if values were scanned again.
    praxis.name1 = QStringLiteral("Dr. Müller [reporttitle]");

    TBRQTestClass* patient1 = device->FindTestByType(ttPatient1);
    TBRQTestClass* patient2 = device->FindTestByType(ttPatient2);
    TBRQTestClass* kontrast = device->FindTestByType(ttAbnahmeKontrast);
    ASSERT_TRUE(patient1 && patient2 && kontrast);
    Store(patient1, Patient(patient1, Day(2025, 6, 1), true));
    // The second patient keeps its dose but loses one volume dimension and its ID, so the texts
    // that depend on those are tested apart from the dose.
    SidecarJson::Content doseOnly = Patient(patient2, Day(2025, 6, 2), true);
    doseOnly.volumeX = QStringLiteral("0");
    doseOnly.patientid.clear();
    Store(patient2, doseOnly);
    Store(kontrast, Day(2025, 5, 3));
    // Runs after the last Store() and before Values(), so that the device takes up what was
    // stored.
    device->RecheckAll();

    const QHash<QString, QString> v = TransferReportContent::Values(&praxis, device, Day(2025, 7, 8));
    EXPECT_EQ(v.value("reporttitle"), QStringLiteral("Sendebericht der Praxis Dr. Müller [reporttitle] vom 08.07.2025"));
    EXPECT_EQ(v.value("doku_title"), QStringLiteral("Dokumentation für Maker Vol 9 DVT"));
    // No acceptance date is stored here. The title is still printed, with 30.12.1899, the zero day
    // of dates kept as a count of days.
    EXPECT_EQ(v.value("date_of_abnahme_doc"), QStringLiteral("Abnahmebericht vom 30.12.1899"));
    EXPECT_EQ(v.value("uraufnahme_kontrast_image_date"), QStringLiteral("Aufnahme vom 03.05.2025"));
    // Nothing was stored for this item. value() also gives an empty string for an absent key, so
    // the check accepts either.
    EXPECT_EQ(v.value("konstanz_kontrast_image_date1"), QString());
    EXPECT_EQ(v.value("pat_img_title1"), QStringLiteral("C.1  Patientaufnahme - PatID: A-17"));
    // Without a patient ID the title reports the image as missing, although the item was stored
    // and its dose still appears in volume_info2.
    EXPECT_EQ(v.value("pat_img_title2"), QStringLiteral("C.2  Patientaufnahme - fehlende Aufnahme"));
    EXPECT_EQ(v.value("pat_img_date1"), QStringLiteral("Aufnahme vom 01.06.2025"));
    EXPECT_EQ(v.value("volume_info1"), QStringLiteral("80 x 80 mm\n400 mGy*cm²"));
    // A volume with a side of 0 has no size to print, so the first line is dropped and the dose
    // stands alone, without a leading line break.
    EXPECT_EQ(v.value("volume_info2"), QStringLiteral("400 mGy*cm²"));
    EXPECT_FALSE(v.value("indikation1").isEmpty());
    EXPECT_FALSE(v.contains("Reporttitle"));

    // The rendered text is the practice's name as it stands, not a second placeholder.
    EXPECT_EQ(ReportRenderer::ResolvePlaceholders(QStringLiteral("[reporttitle]"), v), v.value("reporttitle"));
}

TEST_F(TransferReportContentTest, PicturesAndAppendedDocumentsByDeviceKind)
{
    TBRQTestDeviceClass* device2D = MakeDevice(kKey2D);
    QStringList names;
    // Each picture is a pair of the name used in the template and the path of the file.
    for (const auto& picture : TransferReportContent::Pictures(device2D))
        names.append(picture.first);
    EXPECT_EQ(names, QStringList({ "Uraufnahme", "Konstanz1", "Konstanz2", "Konstanz3", "PatImg1", "PatImg2", "PatImg3",
                                   "PatImg4" }));
    const QStringList docs2D = TransferReportContent::AppendedDocuments(device2D);
    ASSERT_EQ(docs2D.size(), 5);
    EXPECT_EQ(docs2D.first(), device2D->FindTestByType(ttKonstanzReport3)->FilePath);
    EXPECT_EQ(docs2D.last(), device2D->FindTestByType(ttAbnahmeXray)->FilePath);

    auto dvtEntry = MakeEntry(kKeyDVT, QStringLiteral("G2"));
    TBRQTestDeviceClass* dvt = MakeDevice(*dvtEntry);
    const auto dvtPictures = TransferReportContent::Pictures(dvt);
    ASSERT_FALSE(dvtPictures.isEmpty());
    EXPECT_EQ(dvtPictures.last().first, QStringLiteral("PatImg4"));
    EXPECT_TRUE(dvtPictures.last().second.endsWith(QStringLiteral("/thumb.tmb")));
    const QStringList docs3D = TransferReportContent::AppendedDocuments(dvt);
    ASSERT_FALSE(docs3D.isEmpty());
    // The dose report heads this list but is the last of the stored documents in the written
    // report, just as the X-ray acceptance report closes the 2D list and follows directly after
    // the cover. The list thus runs from back to front.
    EXPECT_EQ(docs3D.first(), dvt->FindTestByType(ttDosisBlenden)->FilePath);
}

class TfmReportTest : public TestModelFixture {
protected:
    // The presenter set by a test may hold references to its local variables, so it must be gone
    // before another test creates a report.
    void TearDown() override
    {
        TfmReport::SetPreviewPresenter({});
        TestModelFixture::TearDown();
    }
};

TEST_F(TfmReportTest, PreviewShowsEveryTemplatePageAndWritesNothing)
{
    QList<QImage> shown;
    TfmReport::SetPreviewPresenter([&](const QList<QImage>& pages) { shown = pages; });
    TBRQPraxisInfoClass praxis;
    for (int key : { kKey2D, kKeyDVT }) {
        auto entry = MakeEntry(key, QStringLiteral("G%1").arg(key));
        TBRQTestDeviceClass* device = MakeDevice(*entry);
        TfmReport report;
        report.SetReportData(&praxis, device);
        // Listed after MakeDevice(), which may create files of its own, and with hidden entries,
        // so a leftover temporary would show up too.
        const QStringList before = QDir(m_dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        ASSERT_TRUE(report.CreateReport(QString()));
        // The numbers are those of the built-in templates, so the preview shows the template pages
        // without any stored document.
        EXPECT_EQ(shown.size(), key == kKeyDVT ? 4 : 3);
        EXPECT_EQ(QDir(m_dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    }
}

TEST_F(TfmReportTest, AWrittenReportIsOnePrivateFileAndAFailedWriteLeavesNone)
{
    TBRQPraxisInfoClass praxis;
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    TfmReport report;
    report.SetReportData(&praxis, device);
    const QString target = m_dir.path() + QStringLiteral("/Bericht.pdf");
    ASSERT_TRUE(report.CreateReport(target));
    EXPECT_TRUE(ReadBytes(target).startsWith("%PDF-"));
    // Masks out the owner's bits: what remains must be empty, so neither group nor others can read
    // or write the patient data.
    EXPECT_EQ(QFileInfo(target).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    // The parent folder does not exist. It is not created for the report, and the call has to
    // fail.
    const QString unwritable = m_dir.path() + QStringLiteral("/missing/Bericht.pdf");
    EXPECT_FALSE(report.CreateReport(unwritable));
    EXPECT_FALSE(QFileInfo::exists(unwritable));
    EXPECT_FALSE(report.LoadTemplate(QStringLiteral("RES_REPORT_XX")));
}

namespace {

QList<int> PageWidths(const QString& path)
{
    QList<int> widths;
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document)
        return widths;
    for (int i = 0; i < document->numPages(); ++i)
        widths << int(std::lround(document->page(i)->pageSizeF().width()));
    return widths;
}

} // namespace

TEST_F(TfmReportTest, StoredDocumentsFollowTheCoverInTheirOrderAndUnreadableOnesAreLeftOut)
{
    TBRQPraxisInfoClass praxis;
    auto entry = MakeEntry(kKeyDVT);
    TBRQTestDeviceClass* device = MakeDevice(*entry);
    struct Stored {
        int type;
        QByteArray pdf;
    };
    // Every readable page gets a width of its own, so the result shows which document it came from
    // and in which order. The first document has two pages, which must stay together.
    const Stored stored[] = {
        { ttAbnahmeXray, pdffixtures::MakePdf({ 301, 302 }) },
        { ttAbnahmeMonitor, pdffixtures::Encrypted(pdffixtures::MakePdf({ 303 }), "secret") },   // needs a password: left out
        { ttKonstanzReport1, pdffixtures::MakePdf({ 304 }) },
        { ttKonstanzReport2, QByteArray("%PDF-1.4 damaged") }, // cannot be read: left out
        { ttDosisBlenden, pdffixtures::MakePdf({ 306 }) },
    };
    // The bytes go straight to the path where the device expects the item, and this happens before
    // the report is created, since the documents are read from disk.
    for (const Stored& s : stored) {
        TBRQTestClass* item = device->FindTestByType(s.type);
        ASSERT_TRUE(item) << s.type;
        ASSERT_TRUE(WriteBytes(item->FilePath, s.pdf));
    }
    TfmReport report;
    report.SetReportData(&praxis, device);
    const QString target = m_dir.path() + QStringLiteral("/Bericht.pdf");
    ASSERT_TRUE(report.CreateReport(target));
    // Cover, then acceptance report, constancy report 1, aperture and dose report, then the four annex pages less the cover.
    EXPECT_EQ(PageWidths(target), QList<int>({ 595, 301, 302, 304, 306, 595, 595, 595 }));
    // A document that cannot be used does not fail the report; it is listed here instead: the
    // encrypted one and the damaged one.
    EXPECT_EQ(report.SkippedDocuments().size(), 2);
}
