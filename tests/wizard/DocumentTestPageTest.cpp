/*
 * Exercises a document page end to end: PDFs built in memory are written to a temporary folder,
 * imported, dated, committed and then read back from the stored PDF and its JSON side file. One
 * fixture binds pages to a prepared device and replaces the document conversion with a recorder; a
 * second one adds an entry with a reported defect and a local REST server. Pages are bound again
 * and again to the same item, so whatever a later page knows has come from disk or from that
 * shared item. A fixed clock decides which dates lie in the future, and small hooks hold
 * background reads and writes so that the states in between can be checked.
 */
#include "tests/support/ApplicationThreadDecoderCheck.h"
#include "tests/imaging/PdfFixtures.h"
#include "tests/model/TestModelFixture.h"
#include "tests/support/RestTestEnvironment.h"
#include "tests/wizard/WizardTestSupport.h"

#include "foundation/core/SharedConstants.h"
#include "foundation/core/UiThreadWork.h"
#include "foundation/settings/ClientSettingsIni.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/io/DocumentLayoutClient.h"
#include "imaging/pdf/PdfPages.h"
#include "imaging/view/ImageView.h"
#include "imaging/view/PdfDocumentView.h"
#include "model/SidecarJson.h"
#include "model/TBRQPraxisInfoClass.h"
#include "wizard/PaintBox.h"
#include "wizard/TfrmBRQDokumentationTest.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <thread>

using namespace testmodel;
using namespace wizardtest;
using Kind = TfrmBRQDokumentationTest::DocumentKind;

namespace {

// One page per width (points, 300 high), so the order of pages shows in their widths.
QByteArray MakePdf(const QList<int>& widths)
{
    // The list must hold at least one width, because the first page takes its size from it before
    // the painter starts. MakePdf({200, 220}) gives two pages, 200 and 220 points wide.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QSizeF(widths.first(), 300), QPageSize::Point));
    QPainter painter(&writer);
    for (qsizetype i = 0; i < widths.size(); ++i) {
        if (i > 0) {
            // The new size is set before newPage because it applies to the page that is started
            // next. The other way round, each page would carry the width of the one before it.
            writer.setPageSize(QPageSize(QSizeF(widths[i], 300), QPageSize::Point));
            writer.newPage();
        }
        painter.drawText(QPointF(20, 40), QStringLiteral("Seite %1").arg(widths[i]));
    }
    // Ending the painter completes the PDF in the buffer. Bytes taken before this would lack the
    // closing part that a reader needs.
    painter.end();
    return buffer.data();
}

// A one-page form (500 points wide) with a single text field, written by hand.
QByteArray MakeFormPdf()
{
    // The position in the list fixes the object number: entry i is written as object i + 1. The
    // references inside the strings rely on that, so 4 0 R is the fourth entry, the text field.
    // Inserting an object in the middle means renumbering them.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 300] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Pruefer) /V (Muster) /Rect [50 200 250 230] /P 3 0 R >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, since the cross-reference table needs
        // the byte where each object starts. The header is 9 bytes with its line feed, so the
        // first offset is 9 and becomes 0000000009 in the table.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 is the head of the free list and counts too, so four objects give a table of 5
    // entries. The space before each line feed keeps every entry at the 20 bytes the format
    // demands.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // Size repeats the table's entry count, and startxref gives the byte position of the table,
    // measured before the table was appended.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Page widths in points, read back through the viewer.
QList<int> PageWidths(const QByteArray& pdf)
{
    // Pages made by MakePdf are 300 points high, so the ratio of width to height gives the width
    // back whatever the zoom: a rectangle of 400 by 600 pixels yields 200. Pages of another height
    // would give a scaled number. A PDF that does not load gives an empty list, which no expected
    // list here equals.
    PdfDocumentView view;
    QList<int> widths;
    if (!view.LoadFromData(pdf))
        return widths;
    for (int i = 0; i < view.PageCount(); ++i) {
        const QRectF r = view.PageRect(i);
        widths << qRound(300.0 * r.width() / r.height());
    }
    return widths;
}

// Records the conversions asked for and answers with a fixed PDF.
struct StandInConverter {
    // Taken for the whole of a conversion, so the two lists grow together even if conversions run
    // on other threads. The tests read the lists without it, after the import has returned.
    std::mutex lock;
    QList<Kind> kinds;
    // Entry i belongs to the same call as entry i of kinds. For text it is the decoded content
    // itself, for HTML the path of the source file.
    QStringList inputs;
    QByteArray answer = MakePdf({250});
    bool fail = false;

    TfrmBRQDokumentationTest::Conversion Hook()
    {
        // The hook keeps a pointer to this object, so it has to be taken out before the object
        // goes. A call is recorded before fail is looked at, which means refused conversions show
        // up in the lists as well.
        return [this](DocumentConverter&, Kind kind, const QString& input, const QString& target) {
            std::lock_guard<std::mutex> guard(lock);
            kinds << kind;
            inputs << input;
            if (fail)
                return ImagingResult::Failure(ImagingCode::FormatIncorrect, QStringLiteral("kaputt"));
            return WriteBytes(target, answer) ? ImagingResult::Success()
                                              : ImagingResult::Failure(ImagingCode::WriteFailed);
        };
    }
};

class DocumentTestPage : public TestModelFixture {
protected:
    void SetUp() override
    {
        TestModelFixture::SetUp();
        ASSERT_TRUE(m_files.isValid());
        m_entry = MakeEntry(kKey2D);
        m_device = MakeDevice(*m_entry);
        // The hook is set on the class, not on one page, so it holds for every page a test creates
        // until it is replaced.
        TfrmBRQDokumentationTest::SetConversion(m_converter.Hook());
    }

    void TearDown() override
    {
        // Runs while m_converter is still alive, because the installed hook points to it. With
        // null the real conversion is back for whatever test follows.
        TfrmBRQDokumentationTest::SetConversion(nullptr);
        TestModelFixture::TearDown();
    }

    TBRQTestClass* Item(int type) const { return m_device->FindTestByType(type); }

    // Each call gives a new page on the same item, so calling it again after a commit acts like
    // closing and reopening the page. The fixed size gives the layout checks a known start.
    std::unique_ptr<TfrmBRQDokumentationTest> MakePage(int type)
    {
        auto page = std::make_unique<TfrmBRQDokumentationTest>(nullptr);
        page->resize(952, 721);
        page->BindTest(Item(type));
        return page;
    }

    // The path is returned even when writing fails; the failure is then recorded by the
    // expectation. ASSERT_TRUE cannot be used here, as it needs a function returning void. A name
    // may contain a folder, such as other/AbnahmeMonitor.pdf.
    QString File(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_files.filePath(name);
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }

    static QString Stored(const TfrmBRQDokumentationTest& page) { return page.StoredFilePath(); }
    static QString HelpTitle(TfrmBRQDokumentationTest& page) { return page.GetErrorHelp()->Title(); }
    static QString HelpText(TfrmBRQDokumentationTest& page)
    {
        return page.GetErrorHelp()->Detail() + QLatin1Char(' ') + page.GetErrorHelp()->HelpLines().join(QLatin1Char(' '));
    }

    // Today is 15 January 2025 for these tests: 10.01.2025 passes validation and 16.01.2025 is a
    // future date. Moving the clock means checking all dates in the tests.
    ScopedFakeClock m_clock{EncodeDateTime(2025, 1, 15, 10, 0, 0)};
    RecordingUiServices m_ui;
    QTemporaryDir m_files;
    std::unique_ptr<TBRQZyklusDeviceEntryClass> m_entry;
    TBRQTestDeviceClass* m_device = nullptr;
    StandInConverter m_converter;
};

} // namespace

TEST_F(DocumentTestPage, DroppedPdfsAreMergedInOrderAndOthersAreNamed)
{
    auto page = MakePage(ttAbnahmeXray);
    const QString a = File(QStringLiteral("a.pdf"), MakePdf({200}));
    const QString b = File(QStringLiteral("b.pdf"), MakePdf({300, 350}));
    const QString other = File(QStringLiteral("notes.xyz"), "x");

    // The unsupported file sits in the middle on purpose: it must neither stop the list nor leave
    // a gap. Pages 200 from a, then 300 and 350 from b, make three.
    page->AcceptFiles({a, other, b});

    EXPECT_EQ(page->PageCount(), 3);
    EXPECT_EQ(PageWidths(page->Document()), (QList<int>{200, 300, 350}));
    EXPECT_EQ(page->pdfPreview->PageCount(), 3);
    // After several files the page keeps the last one that was imported, not the first and not the
    // refused one.
    EXPECT_EQ(page->SourceFileName, b);
    EXPECT_TRUE(page->IsModified());
    // Importing alone sets no date here, so the document is present but the item still fails
    // validation until one is entered.
    EXPECT_TRUE(page->edDateTime->text().isEmpty());
    EXPECT_EQ(page->Validate(), tsNoDate);
    EXPECT_EQ(m_ui.notices, QStringList{QStringLiteral(
                                "Bitte importieren Sie das Dokument in einem der folgenden Formate:\nPDF, TXT, RTF, DOCX, HTML")});

    page->edDateTime->setText(QStringLiteral("10.01.2025"));
    EXPECT_EQ(page->Validate(), tsPassed);
    page->edDateTime->setText(QStringLiteral("16.01.2025"));
    EXPECT_EQ(page->Validate(), tsFutureDate);
}

TEST_F(DocumentTestPage, FormDocumentGetsPagesAppendedAndKeepsItsField)
{
    // Appending must keep the form as the base document. If the pages were copied into a new file
    // instead, the widths could still be right while the form dictionary was lost, so both are
    // checked.
    auto page = MakePage(ttAbnahmeXray);
    ASSERT_TRUE(page->ImportFile(File(QStringLiteral("form.pdf"), MakeFormPdf())));
    {
        // The allowance lasts only to the closing brace, so the next ImportFile runs without it
        // and the page's own decoding stays under the check.
        const ApplicationThreadDecoderCheck::Allow direct; // the test's own look at the document
        ASSERT_TRUE(PdfPages::HasAcroForm(page->Document()));
    }
    ASSERT_TRUE(page->ImportFile(File(QStringLiteral("more.pdf"), MakePdf({200, 220}))));

    {
        const ApplicationThreadDecoderCheck::Allow direct;
        EXPECT_EQ(PageWidths(page->Document()), (QList<int>{500, 200, 220}));
        EXPECT_TRUE(PdfPages::HasAcroForm(page->Document()));
    }
    page->edDateTime->setText(QStringLiteral("10.01.2025"));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const ApplicationThreadDecoderCheck::Allow direct;
    // Looks at the file on disk rather than at the page, so a field lost only while saving would
    // be noticed too.
    EXPECT_TRUE(PdfPages::HasAcroForm(ReadBytes(Stored(*page))));
    EXPECT_EQ(PdfPages::PageCountOfFile(Stored(*page)), 3);
}

TEST_F(DocumentTestPage, BrokenPdfAnswersZeroAndKeepsTheShownDocument)
{
    auto page = MakePage(ttAbnahmeXray);
    // The samples fail in different ways: no PDF at all, a header without objects, a real PDF cut
    // to a third of its length, and two with a page too narrow to show.
    const QByteArray good = MakePdf({200});
    // The last two are valid PDFs whose page is below one point wide.
    const QList<QByteArray> broken = {"kein PDF", "%PDF-1.4\n%%EOF\n", good.left(good.size() / 3),
                                      pdffixtures::MediaBoxPdf("0 0 0.5 842"), pdffixtures::MediaBoxPdf("0 0 0.07 842")};

    // On an empty page nothing appears.
    EXPECT_FALSE(page->ImportFile(File(QStringLiteral("leer.pdf"), broken[0])));
    EXPECT_EQ(page->PageCount(), 0);
    EXPECT_FALSE(page->IsModified());
    EXPECT_TRUE(page->SourceFileName.isEmpty());

    const QString a = File(QStringLiteral("a.pdf"), good);
    ASSERT_TRUE(page->ImportFile(a));
    page->edDateTime->setText(QStringLiteral("10.01.2025"));
    // Committing first clears the modified flag. Only from that state can the loop see whether a
    // refused import sets it.
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QByteArray shown = page->Document();

    for (qsizetype i = 0; i < broken.size(); ++i) {
        SCOPED_TRACE(i);
        const QString path = File(QStringLiteral("kaputt%1.pdf").arg(i), broken[i]);
        EXPECT_FALSE(page->ImportFile(path));
        // Compares the whole bytes, so even a rewrite of the document with the same single page
        // would count as a change.
        EXPECT_EQ(page->Document(), shown);
        EXPECT_EQ(page->pdfPreview->PageCount(), 1);
        EXPECT_EQ(page->SourceFileName, a);
        EXPECT_FALSE(page->IsModified());
        EXPECT_EQ(page->edDateTime->text(), QStringLiteral("10.01.2025"));
        // The document's own topic, with the file's name and the reason.
        const TfmBRQErrorHelp* help = page->GetErrorHelp();
        EXPECT_EQ(HelpTitle(*page), QStringLiteral("Ein Dokument konnte nicht geladen werden."));
        const QString detail = help->Detail();
        ASSERT_TRUE(detail.startsWith(QStringLiteral("Dateiname: ") + path + QStringLiteral("\nGrund: ")))
            << detail.toStdString();
        // Takes everything after the first separator, so a reason of several lines stays whole.
        // The same text must then appear as one of the help lines.
        const QString reason = detail.section(QStringLiteral("\nGrund: "), 1);
        EXPECT_FALSE(reason.trimmed().isEmpty());
        const QStringList lines = help->HelpLines();
        EXPECT_TRUE(lines.contains(reason));
        EXPECT_TRUE(lines.contains(QStringLiteral("Es werden folgende Dokumenttypen unterstützt: PDF, DOCX, RTF, HTML, TXT")));
        // The list of formats is the one for documents; a line about images or DICOM would mean
        // that the wrong topic's help was shown.
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(QLatin1String("Bild")) || line.contains(QLatin1String("DICOM"))) << line.toStdString();
    }
    // A vanished file is refused quietly.
    EXPECT_FALSE(page->ImportFile(m_files.filePath(QStringLiteral("fehlt.pdf"))));
    EXPECT_EQ(page->Document(), shown);
}

TEST_F(DocumentTestPage, ConversionsKeepTheUsersFileName)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        Kind kind;
        bool direct; // through ImportFile rather than a drop
    };
    const Case cases[] = {
        {"Prüfbericht.txt", QStringLiteral("Prüfung bestanden\nZeile 2\n").toUtf8(), Kind::Text, false},
        {"bericht.html", "<html><body><p>Bericht</p></body></html>", Kind::Html, false},
        {"typed.htm", "<p>direkt</p>", Kind::Html, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_converter.kinds.clear();
        m_converter.inputs.clear();
        // A new page per case, but all bound to the same item. That is why the files are removed
        // at the end of each round.
        auto page = MakePage(ttKonstanzReport1);
        const QString source = File(QString::fromUtf8(c.name), c.bytes);
        if (c.direct)
            EXPECT_TRUE(page->ImportFile(source));
        else
            page->AcceptFiles({source});
        // Comparing with a list of one also proves that the file was converted exactly once.
        ASSERT_EQ(m_converter.kinds, QList<Kind>{c.kind});
        EXPECT_EQ(m_converter.inputs.value(0),
                  c.kind == Kind::Text ? QString::fromUtf8(c.bytes) : source);
        EXPECT_EQ(page->PageCount(), 1);
        // The page holds the full path of the import, while the side file checked below keeps only
        // the file name, umlaut included.
        EXPECT_EQ(page->SourceFileName, source);
        EXPECT_TRUE(page->IsModified());
        page->edDateTime->setText(QStringLiteral("10.01.2025"));
        ASSERT_EQ(CommitAndWait(*page), crSaved);
        const auto side = SidecarJson::Read(SidecarJson::PathFor(Stored(*page)));
        ASSERT_TRUE(side);
        EXPECT_EQ(side->importsourcefilename, QString::fromUtf8(c.name));
        EXPECT_EQ(side->imagedate, EncodeDate(2025, 1, 10));
        // Without the removal the next page would bind to this stored PDF and its import would be
        // added to it, giving two pages where the case expects one.
        QFile::remove(SidecarJson::PathFor(Stored(*page)));
        QFile::remove(Stored(*page));
    }

    // A failed conversion imports nothing and says why.
    m_converter.fail = true;
    auto page = MakePage(ttKonstanzReport1);
    const QString source = File(QStringLiteral("x.txt"), "x");
    // The converter refuses after it has been called, so this covers a failure in the middle of an
    // import and not a file turned away beforehand.
    EXPECT_FALSE(page->ImportFile(source));
    EXPECT_EQ(page->PageCount(), 0);
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(HelpTitle(*page), TfmBRQErrorHelp::TopicTitle(TfmBRQErrorHelp::DocumentNotLoaded));
    EXPECT_TRUE(page->GetErrorHelp()->Detail().startsWith(QStringLiteral("Dateiname: ") + source + QStringLiteral("\nGrund: ")));
}

TEST_F(DocumentTestPage, ALayoutProcessKilledMidDocumentFailsTheImportAndTheNextOneWorks)
{
    // The real conversion; a document holding "tervan-hang" stops the layout
    // process in the middle of it (test kinds), where it is killed from outside.
    TfrmBRQDokumentationTest::SetConversion(nullptr);
    // The variable belongs to the whole process, so it is cleared again as soon as the hanging
    // import has returned, before an assertion can leave the test.
    qputenv("TERVAN_DECODER_TEST_KINDS", "1");
    auto page = MakePage(ttKonstanzReport1);
    const QString hanging = File(QStringLiteral("haengt.html"), "<html><body><p>tervan-hang</p></body></html>");
    // Written by the killer thread and read by the test, hence atomic. The test relies on the
    // value only after the join.
    std::atomic_bool killed{false};
    std::thread killer([&killed] {
        // At most 3000 rounds with 10 ms pauses, so about 30 seconds. The limit lets the join
        // below return even if the layout process never shows up.
        for (int i = 0; i < 3000 && !killed; ++i) {
            const int pid = DocumentLayoutClient::RunningPid();
            // The process name is compared so that the signal comes only once the process is
            // inside the hanging document. The check for a positive pid matters: kill with 0 would
            // signal the test's own process group, and with -1 nearly every process of the user.
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            if (pid > 0 && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "tervan-hang")
                killed = ::kill(pid, SIGKILL) == 0;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Blocks until the conversion ends, so the killer has to be running already. EXPECT is used
    // because leaving the test here with a thread not yet joined would terminate the whole
    // program.
    EXPECT_FALSE(page->ImportFile(hanging));
    killer.join();
    qunsetenv("TERVAN_DECODER_TEST_KINDS");
    // Without a successful kill the import would have failed for some other reason, and the checks
    // below would prove nothing about a killed process.
    ASSERT_TRUE(killed);
    EXPECT_EQ(page->PageCount(), 0);
    EXPECT_FALSE(page->IsModified());
    EXPECT_TRUE(Stored(*page).isEmpty() || !QFileInfo::exists(Stored(*page)));
    EXPECT_EQ(HelpTitle(*page), TfmBRQErrorHelp::TopicTitle(TfmBRQErrorHelp::DocumentNotLoaded));
    const QString shown = HelpText(*page);
    EXPECT_TRUE(shown.contains(QStringLiteral("Das Dokument konnte nicht umgewandelt werden."))) << shown.toStdString();

    // The same page is used again, so a state left behind by the killed conversion would show up
    // here.
    const QString next = File(QStringLiteral("bericht.html"), "<html><body><p>Bericht</p></body></html>");
    EXPECT_TRUE(page->ImportFile(next));
    EXPECT_EQ(page->PageCount(), 1);
    EXPECT_TRUE(page->IsModified());
}

TEST_F(DocumentTestPage, DeleteRemovesPagesStoredFileAndDatAndLeavesAFreshSideFile)
{
    auto page = MakePage(ttAbnahmeXray);
    ASSERT_TRUE(page->ImportFile(File(QStringLiteral("a.pdf"), MakePdf({200, 220}))));
    page->edDateTime->setText(QStringLiteral("10.01.2025"));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString stored = Stored(*page);
    // The .dat file shares the PDF's name up to the extension. The test writes it by hand so that
    // its removal can be seen.
    const QString dat = TBRQTestClass::WithoutExtension(stored) + QStringLiteral(".dat");
    ASSERT_TRUE(WriteBytes(dat, "x"));

    // Sets the reply for the question DeleteClick puts to the user; it has to be in place before
    // the click.
    m_ui.answer = QMessageBox::Yes;
    page->DeleteClick();

    EXPECT_EQ(page->PageCount(), 0);
    EXPECT_EQ(page->pdfPreview->PageCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(stored));
    EXPECT_FALSE(QFileInfo::exists(dat));
    EXPECT_TRUE(page->edDateTime->text().isEmpty());
    EXPECT_EQ(page->DetectedDate, 0);
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(page->Validate(), tsDocumentMissing);
    // The side file outlives the PDF. It still names the item type and the last import source, but
    // its date is 0, which stands for no date.
    const auto side = SidecarJson::Read(SidecarJson::PathFor(stored));
    ASSERT_TRUE(side);
    EXPECT_EQ(side->typ, ttAbnahmeXray);
    EXPECT_EQ(side->imagedate, 0);
    EXPECT_EQ(side->importsourcefilename, QStringLiteral("a.pdf"));
    EXPECT_EQ(Item(ttAbnahmeXray)->Date, 0);
}

TEST_F(DocumentTestPage, BindingRestoresDocumentDateAndSourceName)
{
    {
        // The braces destroy the first page, so the second one can take the document, date and
        // name only from what the commit left behind.
        auto page = MakePage(ttAbnahmeXray);
        ASSERT_TRUE(page->ImportFile(File(QStringLiteral("Abnahme 2024.pdf"), MakePdf({200}))));
        page->edDateTime->setText(QStringLiteral("10.01.2025"));
        ASSERT_EQ(CommitAndWait(*page), crSaved);
    }
    auto page = MakePage(ttAbnahmeXray);
    EXPECT_EQ(page->PageCount(), 1);
    EXPECT_EQ(page->edDateTime->text(), QStringLiteral("10.01.2025"));
    // Only the file name comes back, not the path it was imported from, because the side file
    // holds no more than that.
    EXPECT_EQ(page->SourceFileName, QStringLiteral("Abnahme 2024.pdf"));
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(page->Validate(), tsPassed);

    // A change of date alone rewrites the side file. The source name has to be carried along,
    // although nothing was imported in this session.
    page->edDateTime->setText(QStringLiteral("11.01.2025"));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const auto side = SidecarJson::Read(SidecarJson::PathFor(Stored(*page)));
    ASSERT_TRUE(side);
    EXPECT_EQ(side->importsourcefilename, QStringLiteral("Abnahme 2024.pdf"));
    EXPECT_EQ(side->imagedate, EncodeDate(2025, 1, 11));

    // A stored file that cannot be read leaves the page empty and says so.
    ASSERT_TRUE(WriteBytes(Stored(*page), "kaputt"));
    auto broken = MakePage(ttAbnahmeXray);
    // Asking for the page count makes the page read the stored file, as binding does not. The help
    // topic is therefore checked afterwards.
    EXPECT_EQ(broken->PageCount(), 0);
    EXPECT_EQ(HelpTitle(*broken), TfmBRQErrorHelp::TopicTitle(1));
}

// Binding answers from the side file; the PDF is read when the page is shown
// or when anything needs its pages.
TEST_F(DocumentTestPage, BindingReadsNoStoredPdfUntilThePageIsShown)
{
    const QList<int> types = {ttAbnahmeXray, ttAbnahmeMonitor, ttKonstanzReport1};
    for (int type : types) {
        auto page = MakePage(type);
        ASSERT_TRUE(page->ImportFile(File(QStringLiteral("Bericht %1.pdf").arg(type), MakePdf({200, 220}))));
        page->edDateTime->setText(QStringLiteral("10.01.2025"));
        ASSERT_EQ(CommitAndWait(*page), crSaved);
    }
    // Taken after a recheck with the documents in place, so that binding can be shown to leave
    // each item's state as it was.
    QMap<int, int> statesBefore;
    for (int type : types) {
        Item(type)->Recheck();
        statesBefore[type] = Item(type)->State;
    }

    // The counter is shared by all pages and earlier reads have raised it, so the checks work with
    // differences from this value.
    const int reads = TfrmBRQDokumentationTest::StoredDocumentReads();
    std::map<int, std::unique_ptr<TfrmBRQDokumentationTest>> pages;
    for (int type : types)
        pages[type] = MakePage(type);
    // Three pages were bound and the counter stands still. The loop below then asks for state,
    // date and source name, and the check after it proves that these come without a read as well.
    EXPECT_EQ(TfrmBRQDokumentationTest::StoredDocumentReads(), reads);
    for (int type : types) {
        SCOPED_TRACE(type);
        TfrmBRQDokumentationTest& page = *pages[type];
        EXPECT_EQ(page.Validate(), tsPassed);
        EXPECT_EQ(Item(type)->State, statesBefore[type]);
        EXPECT_EQ(page.edDateTime->text(), QStringLiteral("10.01.2025"));
        EXPECT_EQ(page.SourceFileName, QStringLiteral("Bericht %1.pdf").arg(type));
        EXPECT_FALSE(page.IsModified());
    }
    EXPECT_EQ(TfrmBRQDokumentationTest::StoredDocumentReads(), reads);

    // Shown: the stored pages are there.
    TfrmBRQDokumentationTest& shown = *pages[ttAbnahmeXray];
    shown.show();
    QApplication::processEvents();
    // One page shown means one read, although three are bound. The following checks use the
    // content without going back to the disk.
    EXPECT_EQ(TfrmBRQDokumentationTest::StoredDocumentReads(), reads + 1);
    EXPECT_EQ(shown.PageCount(), 2);
    EXPECT_EQ(shown.Document(), ReadBytes(Stored(shown)));
    EXPECT_EQ(shown.pdfPreview->PageCount(), 2);
    EXPECT_FALSE(shown.imgPreview->Bitmap().IsEmpty());

    // A date change on a page never shown writes the side file and leaves the PDF.
    TfrmBRQDokumentationTest& dated = *pages[ttAbnahmeMonitor];
    const QByteArray storedPdf = ReadBytes(Stored(dated));
    dated.edDateTime->setText(QStringLiteral("11.01.2025"));
    ASSERT_EQ(CommitAndWait(dated), crSaved);
    EXPECT_EQ(ReadBytes(Stored(dated)), storedPdf);
    EXPECT_EQ(SidecarJson::Read(SidecarJson::PathFor(Stored(dated)))->imagedate, EncodeDate(2025, 1, 11));
    EXPECT_EQ(SidecarJson::Read(SidecarJson::PathFor(Stored(dated)))->importsourcefilename,
              QStringLiteral("Bericht %1.pdf").arg(ttAbnahmeMonitor));
    EXPECT_EQ(TfrmBRQDokumentationTest::StoredDocumentReads(), reads + 1);
    // The same after it was read: the stored file is what the page shows.
    dated.show();
    QApplication::processEvents();
    // Equal bytes alone would not tell an untouched file from one written again with the same
    // content; the modification time does.
    const QDateTime written = QFileInfo(Stored(dated)).lastModified();
    dated.edDateTime->setText(QStringLiteral("12.01.2025"));
    ASSERT_EQ(CommitAndWait(dated), crSaved);
    EXPECT_EQ(ReadBytes(Stored(dated)), storedPdf);
    EXPECT_EQ(QFileInfo(Stored(dated)).lastModified(), written);

    // Pages added to a page never shown join the stored ones.
    TfrmBRQDokumentationTest& merged = *pages[ttKonstanzReport1];
    ASSERT_TRUE(merged.ImportFile(File(QStringLiteral("neu.pdf"), MakePdf({300}))));
    merged.edDateTime->setText(QStringLiteral("13.01.2025"));
    ASSERT_EQ(CommitAndWait(merged), crSaved);
    // The stored pages come first and the new one last. A page that forgot its unread document
    // would save only the 300 wide one.
    EXPECT_EQ(PageWidths(ReadBytes(Stored(merged))), (QList<int>{200, 220, 300}));
}

// A stored document that cannot be read must not become an empty base for
// new pages: the merge is refused with topic 3, the stored file stays, and a
// second try is refused too.
TEST_F(DocumentTestPage, AnUnreadableStoredPdfStopsTheMergeAndStays)
{
    {
        auto page = MakePage(ttKonstanzReport1);
        ASSERT_TRUE(page->ImportFile(File(QStringLiteral("alt.pdf"), MakePdf({200, 220}))));
        page->edDateTime->setText(QStringLiteral("10.01.2025"));
        ASSERT_EQ(CommitAndWait(*page), crSaved);
    }
    // A short-lived page is made only to learn the path of the stored file.
    const QString stored = Stored(*MakePage(ttKonstanzReport1));
    // Damaged after it was stored: no page can be read from it.
    const QByteArray damaged = ReadBytes(stored).left(40);
    ASSERT_TRUE(WriteBytes(stored, damaged));
    // The side file is kept as bytes too, since a refused merge must not change the date or source
    // name that belong to the stored document.
    const QByteArray side = ReadBytes(SidecarJson::PathFor(stored));

    auto page = MakePage(ttKonstanzReport1);
    // The second round matters: if the first failure left the page believing that it had loaded an
    // empty document, the next import would succeed and replace the stored file with one new page.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(page->ImportFile(File(QStringLiteral("neu.pdf"), MakePdf({300}))));
        EXPECT_EQ(HelpTitle(*page), TfmBRQErrorHelp::TopicTitle(3));
        EXPECT_TRUE(page->GetErrorHelp()->Detail().contains(stored)) << page->GetErrorHelp()->Detail().toStdString();
        EXPECT_FALSE(page->IsModified());
        EXPECT_EQ(page->PageCount(), 0);
    }
    // Nothing was changed, so there is nothing to save. This is also what keeps the commit from
    // writing over the damaged file.
    EXPECT_EQ(CommitAndWait(*page), crNothing);
    EXPECT_EQ(ReadBytes(stored), damaged);
    EXPECT_EQ(ReadBytes(SidecarJson::PathFor(stored)), side);
}

TEST_F(DocumentTestPage, CommitWritesAtomicallyAndAFailedSaveKeepsOldFiles)
{
    auto page = MakePage(ttAbnahmeXray);
    // A page without changes answers that there is nothing to do and writes no file.
    EXPECT_EQ(CommitAndWait(*page), crNothing);
    ASSERT_TRUE(page->ImportFile(File(QStringLiteral("a.pdf"), MakePdf({200}))));
    page->edDateTime->setText(QStringLiteral("10.01.2025"));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString stored = Stored(*page);
    const QByteArray oldFile = ReadBytes(stored);
    const QByteArray oldSide = ReadBytes(SidecarJson::PathFor(stored));
    EXPECT_EQ(oldFile, page->Document());
    // Neither the group nor others may read the stored document; the mask leaves just those two
    // bits, and both must be off.
    EXPECT_EQ(QFileInfo(stored).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    QList<int> widths;
    for (int i = 0; i < 8; ++i)
        widths << 200 + i;
    ASSERT_TRUE(page->ImportFile(File(QStringLiteral("b.pdf"), MakePdf(widths))));
    page->edDateTime->setText(QStringLiteral("12.01.2025"));
    // The limit below is the old size plus 512, so the new document has to be clearly larger or
    // the save would succeed. With an old file of 1000 bytes the limit is 1512 and the new one
    // must exceed 2024.
    ASSERT_GT(page->Document().size(), oldFile.size() + 1024);

    // The file size limit stands in for a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // The signal is ignored because its default action ends the process. Ignored, a write beyond
    // the limit returns an error, which the commit can handle.
    rlimit oldLimit{};
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit small = oldLimit;
    small.rlim_cur = rlim_t(oldFile.size() + 512);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here. An assertion that failed before the limit is lifted would
    // leave the test early, and every later test would run with the small limit.
    const int result = CommitAndWait(*page);
    setrlimit(RLIMIT_FSIZE, &oldLimit);

    EXPECT_EQ(result, crFailed);
    EXPECT_EQ(HelpTitle(*page), TfmBRQErrorHelp::TopicTitle(3));
    EXPECT_EQ(ReadBytes(stored), oldFile);
    EXPECT_EQ(ReadBytes(SidecarJson::PathFor(stored)), oldSide);
    EXPECT_TRUE(page->IsModified());
    // Besides the two old files nothing may be left, such as a half-written temporary one. The
    // listing is sorted by name, so the JSON file comes first.
    const QStringList left = QDir(QFileInfo(stored).absolutePath()).entryList(QDir::Files);
    EXPECT_EQ(left, (QStringList{QStringLiteral("AbnahmeXRAY.json"), QStringLiteral("AbnahmeXRAY.pdf")}));

    // With the limit lifted the same page can be saved without a new import, since the failed
    // commit kept its pages and its modified flag. True asks for the result at once; with false,
    // the background save test gets crPending.
    ASSERT_EQ(page->Commit(true), crSaved);
    EXPECT_EQ(ReadBytes(stored), page->Document());
}

// The document view covers the image view's place at every size, also
// when the page is resized after it was shown.
TEST_F(DocumentTestPage, DocumentViewFollowsThePagesLayout)
{
    auto page = MakePage(ttAbnahmeMonitor);
    page->show();
    // The sizes go up and then down again, so a view that only grows along would be caught.
    for (const QSize& size : {QSize(952, 721), QSize(1300, 900), QSize(1000, 700)}) {
        SCOPED_TRACE(size.width());
        page->resize(size);
        QApplication::processEvents();
        const QRect place = page->imgPreview->geometry();
        // Two empty rectangles would be equal as well; the minimum width makes sure that a real
        // layout is compared.
        EXPECT_GT(place.width(), 400);
        EXPECT_EQ(page->pdfPreview->geometry(), place);
    }
}

TEST_F(DocumentTestPage, StoredDocumentReopensFittedToTheViewLikeAFreshImport)
{
    // Wider than any view: the fit is below 100 %.
    const QString source = File(QStringLiteral("breit.pdf"), MakePdf({2400}));
    // Lives outside the block because the page it is read from is gone when the reopened one is
    // compared with it.
    double freshZoom = 0;
    {
        auto page = MakePage(ttAbnahmeXray);
        page->show();
        QApplication::processEvents();
        ASSERT_TRUE(page->ImportFile(source));
        QApplication::processEvents();
        freshZoom = page->pdfPreview->Zoom();
        page->edDateTime->setText(QStringLiteral("10.01.2025"));
        ASSERT_EQ(CommitAndWait(*page), crSaved);
    }
    // Guards the comparison: at exactly 100 % a page that was not fitted at all would look the
    // same as a fitted one.
    ASSERT_LT(freshZoom, 1.0);

    // The page binds (and loads the stored file) before it is shown and laid out.
    auto page = MakePage(ttAbnahmeXray);
    // Asking for the pages makes the page load them while it is still hidden, so the fit has to be
    // worked out again once the real width is known.
    ASSERT_EQ(page->PageCount(), 1);
    page->show();
    QApplication::processEvents();
    QApplication::processEvents();
    // With a viewport 900 pixels wide the page has to be 884 wide, give or take 2 for rounding.
    const int available = page->pdfPreview->viewport()->width() - 16;
    EXPECT_NEAR(page->pdfPreview->PageRect(0).width(), available, 2);
    EXPECT_NEAR(page->pdfPreview->Zoom(), freshZoom, 0.01);

    // A wider window keeps it fitted until the user picks a zoom.
    page->resize(1300, 900);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_NEAR(page->pdfPreview->PageRect(0).width(), page->pdfPreview->viewport()->width() - 16, 2);
}

TEST_F(DocumentTestPage, MonitorConstancyBoxOnlyOnTheMonitorPage)
{
    for (int type : {ttAbnahmeXray, ttAbnahmeMonitor}) {
        SCOPED_TRACE(type);
        auto page = MakePage(type);
        page->show();
        // Renders the widget at once, so its paint code has run before the box is looked at and
        // clicked.
        page->pbImageInfo->grab();
        EXPECT_EQ(page->cbMonitorKonstanz.Visible, type == ttAbnahmeMonitor);
        const QRect date = page->edDateTime->geometry();
        // The box is drawn inside pbImageInfo, so the click is placed relative to the date field.
        // A field at x 100 that is 120 wide gives 100 + 120 + 56 + 5 = 281.
        const QPoint inBox(date.x() + date.width() + 56 + 5, date.y() + 5);
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(inBox), page->pbImageInfo->mapToGlobal(QPointF(inBox)),
                       Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(page->pbImageInfo, &up);
        // The same click goes to both pages. On the X-ray page it must neither tick the hidden box
        // nor mark the page as changed.
        EXPECT_EQ(page->cbMonitorKonstanz.Checked, type == ttAbnahmeMonitor);
        EXPECT_EQ(page->IsModified(), type == ttAbnahmeMonitor);
    }
}

// The tick has no place in the side file (the server reads those): the
// client's settings keep it per device and item, across a restart.
TEST_F(DocumentTestPage, MonitorConstancyTickIsKeptInTheClientSettings)
{
    {
        auto page = MakePage(ttAbnahmeMonitor);
        ASSERT_TRUE(page->ImportFile(File(QStringLiteral("monitor.pdf"), MakePdf({200}))));
        page->edDateTime->setText(QStringLiteral("10.01.2025"));
        page->cbMonitorKonstanz.Checked = true;
        ASSERT_EQ(CommitAndWait(*page), crSaved);
        const QByteArray side = ReadBytes(SidecarJson::PathFor(Stored(*page)));
        // The key must be missing from the side file even when the tick is set; only the settings
        // file may carry it.
        EXPECT_FALSE(side.contains("Konstanz")) << side.toStdString();
    }
    auto page = MakePage(ttAbnahmeMonitor);
    EXPECT_TRUE(page->cbMonitorKonstanz.Checked);
    const QByteArray settings = ReadBytes(ClientSettingsIni::FilePath());
    EXPECT_TRUE(settings.contains("ZG-G1_2")) << settings.toStdString();

    // Another device of the practice has its own answer.
    auto other = MakeEntry(kKey2D, QStringLiteral("G7"));
    TBRQTestDeviceClass* otherDevice = MakeDevice(*other);
    // Declared after the entry it is bound to, so it is destroyed first and never outlives its
    // item.
    TfrmBRQDokumentationTest otherPage(nullptr);
    otherPage.BindTest(otherDevice->FindTestByType(ttAbnahmeMonitor));
    EXPECT_FALSE(otherPage.cbMonitorKonstanz.Checked);

    // Unticked and saved, it stays unticked.
    page->cbMonitorKonstanz.Checked = false;
    // Setting the field directly is not a click, so the page does not know about the change.
    // Without the flag the commit would find nothing to save and the old tick would stay.
    page->SetModified(true);
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    EXPECT_FALSE(MakePage(ttAbnahmeMonitor)->cbMonitorKonstanz.Checked);
}

TEST_F(DocumentTestPage, DateEditShowsItsHelpWhileFocused)
{
    auto page = MakePage(ttKonstanzReport2);
    // The focus events are sent straight to the field, so the test works without a visible window
    // or real keyboard focus. Leaving the field has to clear the title as well as the anchor.
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(page->edDateTime, &in);
    EXPECT_EQ(page->HelpTitle, QStringLiteral("Abnahme"));
    EXPECT_EQ(page->HelpText, QStringLiteral("Hilfe zur Abnahme"));
    EXPECT_EQ(page->HelpAnchor, page->edDateTime);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(page->edDateTime, &out);
    EXPECT_TRUE(page->HelpTitle.isEmpty());
    EXPECT_TRUE(page->HelpAnchor.isNull());
}

TEST_F(DocumentTestPage, CopyMenusOfferStoredReportsAndTakeTheirDates)
{
    // A constancy report copies a stored sibling report with its date.
    const TBRQTestClass* sibling = Item(ttKonstanzReport2);
    // The sibling's report is put in place directly, PDF and side file, without a page. The date
    // offered for the copy can therefore only come from that side file.
    ASSERT_TRUE(WriteBytes(sibling->FilePath, MakePdf({260})));
    ASSERT_TRUE(SidecarJson::Write(SidecarJson::PathFor(sibling->FilePath), Common(sibling, EncodeDate(2025, 1, 3))));
    auto page = MakePage(ttKonstanzReport1);
    const QList<_BRQ_FILE_TIME_STAMP> sources = page->CopySources();
    // Only items with a stored document are offered, so the list has one entry although the device
    // has more reports.
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(sources[0].path, sibling->FilePath);
    page->CopyFromSystemClick();
    ASSERT_TRUE(page->CopyMenu());
    ASSERT_EQ(page->CopyMenu()->actions().size(), 1);
    EXPECT_EQ(page->CopyMenu()->actions()[0]->text(), TBRQTestClass::GetTypeName(ttKonstanzReport2));
    // Choosing the entry imports the PDF and takes over its date. It counts as a change of this
    // page, which still has to be saved.
    page->CopyMenu()->actions()[0]->trigger();
    page->CopyMenu()->hide();
    EXPECT_EQ(PageWidths(page->Document()), QList<int>{260});
    EXPECT_EQ(page->edDateTime->text(), QStringLiteral("03.01.2025"));
    EXPECT_TRUE(page->IsModified());

    // The monitor acceptance copies from other devices; a broken source leaves the page alone.
    auto monitor = MakePage(ttAbnahmeMonitor);
    const QString other = File(QStringLiteral("other/AbnahmeMonitor.pdf"), MakePdf({270}));
    const QString broken = File(QStringLiteral("third/AbnahmeMonitor.pdf"), "kaputt");
    // Replaces the list of other devices with three sources: a readable one, a damaged one and one
    // whose file does not exist.
    monitor->DeviceCopySources = [&](const TfrmBRQDokumentationTest*) {
        return QList<TfrmBRQDokumentationTest::DeviceCopySource>{
            {QStringLiteral("OPG (123)"), other, EncodeDate(2024, 12, 1)},
            {QStringLiteral("OPG (456)"), broken, EncodeDate(2024, 12, 2)},
            {QStringLiteral("OPG (789)"), m_files.filePath(QStringLiteral("fehlt.pdf")), 0},
        };
    };
    monitor->CopyFromSystemClick();
    // The missing file is left out before the menu is built. The damaged one still appears, as it
    // is refused only when it is chosen.
    ASSERT_EQ(monitor->CopyMenu()->actions().size(), 2);
    EXPECT_EQ(monitor->CopyMenu()->actions()[0]->text(), QStringLiteral("OPG (123)"));
    // The damaged source is tried while the page is empty, so a date taken over before the import
    // failed would be visible.
    monitor->CopyMenu()->actions()[1]->trigger();
    EXPECT_EQ(monitor->PageCount(), 0);
    EXPECT_TRUE(monitor->edDateTime->text().isEmpty());
    EXPECT_FALSE(monitor->IsModified());
    monitor->CopyMenu()->actions()[0]->trigger();
    monitor->CopyMenu()->hide();
    EXPECT_EQ(PageWidths(monitor->Document()), QList<int>{270});
    EXPECT_EQ(monitor->edDateTime->text(), QStringLiteral("01.12.2024"));
}

TEST_F(DocumentTestPage, OtherDevicesOfThePracticeOfferTheirMonitorReports)
{
    TBRQPraxisInfoClass praxis;
    for (const char* id : {"G1", "G2", "G3"}) {
        auto entry = MakeEntry(kKey2D, QString::fromLatin1(id));
        entry->DeviceEntry.DeviceNameEntry.text01 = QStringLiteral("OPG ");
        entry->DeviceEntry.seriennr = QStringLiteral("SN-") + QString::fromLatin1(id);
        // Called after the name and serial number are set and before the entry moves into the
        // practice, so the device is built from complete data.
        entry->BuildTestDevice();
        praxis.ZyklusEntry.ZyklusgeraetEntry.push_back(std::move(entry));
    }
    // The reference is taken once all entries are in, and none is added later, so pointers to
    // their items stay valid.
    const auto& entries = praxis.ZyklusEntry.ZyklusgeraetEntry;
    const TBRQTestClass* g2 = entries[1]->TestDevice->FindTestByType(ttAbnahmeMonitor);
    ASSERT_TRUE(WriteBytes(g2->FilePath, MakePdf({280})));
    // The own device's report is never offered; G3 has none stored.
    ASSERT_TRUE(WriteBytes(entries[0]->TestDevice->FindTestByType(ttAbnahmeMonitor)->FilePath, MakePdf({290})));

    // Declared after praxis, so the page is destroyed before the practice whose address it is
    // given below.
    auto page = std::make_unique<TfrmBRQDokumentationTest>(nullptr);
    page->BindTest(entries[0]->TestDevice->FindTestByType(ttAbnahmeMonitor));
    page->SetCopyPractice(&praxis);
    const QList<_BRQ_FILE_TIME_STAMP> sources = page->CopySources();
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(sources[0].path, g2->FilePath);
    page->CopyFromSystemClick();
    ASSERT_EQ(page->CopyMenu()->actions().size(), 1);
    // The device name already ends in a space, and the label has just one space before the serial
    // number in brackets.
    EXPECT_EQ(page->CopyMenu()->actions()[0]->text(), QStringLiteral("OPG (SN-G2)"));
    page->CopyMenu()->hide();
}

// ---------------------------------------------------------------- defect report

namespace {

// Works on an entry that carries one reported defect, with a REST server of its own to count what
// is sent. Items and pages point into m_entry, so replacing the entry makes earlier ones useless.
class DocumentDefect : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_entry = std::make_unique<TBRQZyklusDeviceEntryClass>();
        m_entry->praxisid = QStringLiteral("P-1");
        m_entry->zyklusgeraetid = QStringLiteral("ZG-G1");
        m_entry->zyklusid = QStringLiteral("Z1");
        m_entry->zyklus = QStringLiteral("K");
        m_entry->folge = 3;
        m_entry->geraetid = QStringLiteral("G1");
        m_entry->DeviceEntry.DeviceTypEntry.keynr = kKey2D;
        BRQClient::_BRQ_MAENGEL_STRUCT_EX defect;
        defect.testtyp = ttAbnahmeXray;
        defect.Mangel.id = 42;
        defect.Mangel.status = dfDefectFound;
        defect.Mangel.mangel_text = QStringLiteral("Datum fehlt");
        // The defect has to be in the list before the device is built. The item gets its defect
        // data from there, and its files go into a folder named after the defect number, 42.
        m_entry->mangelliste = {defect};
        m_entry->BuildTestDevice();
        ASSERT_TRUE(m_entry->TestDevice);
    }

    TBRQTestClass* Item() const { return m_entry->TestDevice->FindTestByType(ttAbnahmeXray); }
    // Reads the copy of the entry that the device holds, not the item, so the tests can see that
    // both are updated together.
    int EntryCopyValue() const { return m_entry->TestDevice->EntryCopy->mangelliste.at(0).Mangel.corrected_by_praxis; }

    // Hands over a page with a document and a date but without a commit, so each test decides what
    // happens on saving. The path of the stored file comes from the item bound here.
    std::unique_ptr<TfrmBRQDokumentationTest> ImportedPage()
    {
        auto page = std::make_unique<TfrmBRQDokumentationTest>(nullptr);
        page->BindTest(Item());
        const QString source = m_env.Root() + QStringLiteral("/a.pdf");
        EXPECT_TRUE(WriteBytes(source, MakePdf({200})));
        EXPECT_TRUE(page->ImportFile(source));
        page->edDateTime->setText(QStringLiteral("10.01.2025"));
        return page;
    }

    ScopedFakeClock m_clock{EncodeDateTime(2025, 1, 15, 10, 0, 0)};
    RecordingUiServices m_ui;
    RestTestEnvironment m_env;
    std::unique_ptr<TBRQZyklusDeviceEntryClass> m_entry;
};

} // namespace

TEST_F(DocumentDefect, CorrectionIsRecordedWithAndWithoutSession)
{
    // The round without a session comes first because nothing in the loop signs out again.
    for (bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn);
        // GoogleTest has already called this once. The repeat builds a new entry, so the second
        // round does not start with a defect that is already marked as corrected.
        SetUp();
        m_env.Server().ClearRequests();
        if (signedIn) {
            ASSERT_TRUE(m_env.SignIn());
        }
        auto page = ImportedPage();
        ASSERT_TRUE(page->StoredFilePath().contains(QStringLiteral("/mangel/42/")));
        ASSERT_EQ(CommitAndWait(*page), crSaved);
        // The local record is made with or without a session. It is read before waiting for the
        // server, so it shows what the commit itself has set.
        EXPECT_EQ(Item()->Mangel.corrected_by_praxis, dfCorrectedNotUploaded);
        EXPECT_EQ(EntryCopyValue(), dfCorrectedNotUploaded);
        // The report goes out apart from the commit. Counting without waiting could find 0 simply
        // because the request was still on its way.
        ASSERT_TRUE(wizardtest::WaitForDefectUpdates());
        EXPECT_EQ(m_env.Server().RequestCount(tervan::testserver::Endpoint::SaveMangelInfo), signedIn ? 1u : 0u);
        if (signedIn) {
            const auto request = m_env.Server().LastRequest(tervan::testserver::Endpoint::SaveMangelInfo);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->method, "PATCH");
            EXPECT_NE(request->body.find("42"), std::string::npos);
        }
        // Both files go, so the next round binds to an item without a document and its import is
        // again the first one.
        QFile::remove(TBRQTestClass::SidecarPath(Item()->FilePath));
        QFile::remove(Item()->FilePath);
    }
}

TEST_F(DocumentDefect, FailedSaveReportsNothing)
{
    // Signed in on purpose: without a session no request would go out anyway, and a count of 0
    // would prove nothing.
    ASSERT_TRUE(m_env.SignIn());
    auto page = ImportedPage();
    // A file where the defect folder belongs: nothing can be stored.
    const QString folder = QFileInfo(Item()->FilePath).absolutePath();
    // Removes the folder only if it is empty. The file then takes its name, so the folder cannot
    // be created and the save has to fail.
    QDir().rmdir(folder);
    ASSERT_TRUE(WriteBytes(folder, "blockiert"));
    EXPECT_EQ(CommitAndWait(*page), crFailed);
    EXPECT_EQ(Item()->Mangel.corrected_by_praxis, 0);
    EXPECT_EQ(EntryCopyValue(), 0);
    // Waits although nothing is expected, so that a request sent late would still be counted.
    ASSERT_TRUE(wizardtest::WaitForDefectUpdates());
    EXPECT_EQ(m_env.Server().RequestCount(tervan::testserver::Endpoint::SaveMangelInfo), 0u);
    EXPECT_TRUE(page->IsModified());
}

TEST_F(DocumentTestPage, AnImportIsReadNormalisedAndMergedOnAWorker)
{
    auto page = MakePage(ttAbnahmeXray);
    ASSERT_TRUE(page->ImportFile(File(QStringLiteral("a.pdf"), MakePdf({200}))));
    // Made before the counter is reset, so only the import itself lies between the reset and the
    // check.
    const QString b = File(QStringLiteral("b.pdf"), MakePdf({300, 350}));

    UiThreadWork::Reset();
    ASSERT_TRUE(page->ImportFile(b));
    // Has to be read before PageWidths, which opens a viewer on the test's own thread.
    EXPECT_EQ(UiThreadWork::Count(), 0) << "the merge ran on the user interface thread";
    EXPECT_EQ(PageWidths(page->Document()), (QList<int>{200, 300, 350}));
    EXPECT_EQ(page->SourceFileName, b);
    EXPECT_TRUE(page->IsModified());

    // A damaged file is refused after the worker ran, and the pages stay.
    UiThreadWork::Reset();
    EXPECT_FALSE(page->ImportFile(File(QStringLiteral("broken.pdf"), "%PDF-1.4 kaputt")));
    EXPECT_EQ(UiThreadWork::Count(), 0);
    EXPECT_EQ(page->PageCount(), 3);
    EXPECT_EQ(HelpTitle(*page), TfmBRQErrorHelp::TopicTitle(TfmBRQErrorHelp::DocumentNotLoaded));
}

TEST_F(DocumentTestPage, LargeDocumentIsWrittenInTheBackgroundAndItsSideFileFollows)
{
    auto page = MakePage(ttAbnahmeXray);
    ASSERT_TRUE(page->ImportFile(File(QStringLiteral("scan.pdf"), MakePdf({200, 210, 220}))));
    page->edDateTime->setText(QStringLiteral("10.01.2025"));
    const QString stored = Stored(*page);
    const QString side = SidecarJson::PathFor(stored);
    std::atomic<bool> sideBeforeDocument { false };
    // Holds the write until Release is called. The callback notes whether the side file already
    // exists; the flag is atomic because this may happen on another thread, and it is declared
    // first because the callback refers to it.
    wizardtest::HeldWrites held([&] { sideBeforeDocument = QFileInfo::exists(side); });

    ASSERT_EQ(page->Commit(false), crPending);
    // Once the write has started and is held, the states checked below cannot change under the
    // test.
    ASSERT_TRUE(held.WaitStarted(1));
    EXPECT_TRUE(page->IsSaving());
    EXPECT_TRUE(page->IsReadOnly());
    EXPECT_FALSE(page->edDateTime->isEnabled());
    EXPECT_TRUE(page->lbSaving->isVisibleTo(page.get()));
    EXPECT_FALSE(QFileInfo::exists(stored));
    // Neither file may appear under its final name yet; a side file without its PDF would describe
    // a document that does not exist.
    EXPECT_FALSE(QFileInfo::exists(side));
    // A page being stored takes no drops: what is saved is what was shown.
    page->AcceptDroppedFiles({File(QStringLiteral("more.pdf"), MakePdf({300}))});
    // The drop made during the save has been ignored, so the page still has the three pages that
    // are being written.
    EXPECT_EQ(page->PageCount(), 3);
    // The event loop goes on meanwhile.
    bool ticked = false;
    QTimer::singleShot(0, [&ticked] { ticked = true; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(ticked);

    held.Release();
    // Works only after the release; before it, this would wait for a write that is not allowed to
    // finish.
    EXPECT_EQ(page->WaitForPendingSave(), crSaved);
    EXPECT_FALSE(sideBeforeDocument);
    EXPECT_EQ(ReadBytes(stored), page->Document());
    EXPECT_TRUE(QFileInfo(side).isFile());
    EXPECT_FALSE(page->IsModified());
    EXPECT_FALSE(page->IsReadOnly());
    EXPECT_TRUE(page->edDateTime->isEnabled());
}

TEST_F(DocumentTestPage, FirstShowReadsTheStoredDocumentOnAWorkerAndEveryUseWaitsForIt)
{
    {
        auto page = MakePage(ttAbnahmeXray);
        ASSERT_TRUE(page->ImportFile(File(QStringLiteral("a.pdf"), MakePdf({200, 220}))));
        page->edDateTime->setText(QStringLiteral("10.01.2025"));
        ASSERT_EQ(CommitAndWait(*page), crSaved);
    }
    const QByteArray stored = ReadBytes(Stored(*MakePage(ttAbnahmeXray)));
    // The first round only reads the document, the second adds to it. Both reach the page while
    // its stored file is still being read.
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge);
        auto page = MakePage(ttAbnahmeXray);
        // The second argument holds the read of the stored document instead of a write. There is
        // no callback, as only the moment matters here.
        wizardtest::HeldWrites held(nullptr, TfrmBRQDokumentationTest::BeforeStoredRead());
        UiThreadWork::Reset();
        page->show();
        ASSERT_TRUE(held.WaitStarted(1));
        // Up to the release only things that do not need the pages may be asked. PageCount at this
        // point would wait for a read that nobody lets go on.
        EXPECT_TRUE(page->IsLoadingStored());
        EXPECT_EQ(page->PlaceholderText, QStringLiteral("Daten werden geladen"));
        EXPECT_EQ(page->Validate(), tsPassed); // the stored document counts while it is read
        // Released from the event loop while a use of the document waits for it.
        QTimer::singleShot(0, [&held] { held.Release(); });
        // Each branch starts with a call that has to wait for the read. That wait must keep the
        // event loop running, or the timer would never fire and both sides would wait forever.
        if (merge) {
            // New pages join the stored ones, never replace them.
            ASSERT_TRUE(page->ImportFile(File(QStringLiteral("neu.pdf"), MakePdf({300}))));
            EXPECT_EQ(PageWidths(page->Document()), (QList<int>{200, 220, 300}));
        } else {
            EXPECT_EQ(page->PageCount(), 2);
            EXPECT_EQ(page->Document(), stored);
            EXPECT_EQ(page->pdfPreview->PageCount(), 2);
            EXPECT_FALSE(page->imgPreview->Bitmap().IsEmpty());
            EXPECT_FALSE(page->IsModified());
            // The counter was reset before show, so this covers the whole way from showing the
            // page to using its content.
            EXPECT_EQ(UiThreadWork::Count(), 0) << "the stored document was read on the window's thread";
        }
        // After either use the load is finished and the placeholder text is gone, so no later call
        // has to wait again.
        EXPECT_FALSE(page->IsLoadingStored());
        EXPECT_TRUE(page->PlaceholderText.isEmpty());
    }
}
