/*
 * Drives a TfmBRQErrorHelp dialog through its public calls and compares the results with German
 * texts kept here as constants. A table of cases pins what SetTopic derives from a topic number
 * and up to two texts, a file name and a reason: title, detail and advice lines. The remaining
 * tests check what survives a topic change, how the heading is measured and painted, and how the
 * dialog opens and closes. Texts are compared exactly, so a changed letter or full stop in the
 * dialog needs the same change here. SetTopic comes before the dialog is shown, and a QApplication
 * must already exist.
 */
#include "foundation/ui/FontSubstitutions.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QKeyEvent>
#include <QTimer>

namespace {

// Serves two roles: last line of the reason block for pictures, and first line of Unsupported.
const QString Supported = QStringLiteral(
    "Es werden folgende Bildtypen unterstützt: dcm, bmp, jpg, tif, png, rvg, sc, pano, ceph, stv, crio, cpano, "
    "crpano, crceph, xtf, vtf, tga");
const QString Basically = QStringLiteral(
    "Das Bild, dass Sie übertragen möchten wird grundsätzlich unterstützt. Es konnte aber nicht geladen werden.");
// Shared by Dicom and NoExtension. It must stay above both, because constants in one file are
// initialised from top to bottom and the lists copy it.
const QString AskMaker = QStringLiteral(
    "Wenn Sie nicht wissen, ob Ihr Bildverwaltungsprogramm DICOM uncompressed unterstützt wenden Sie sich bitte an "
    "den entsprechenden Hersteller Ihrer Bildverwaltungssoftware, oder an Ihren Administrator.");
// The second line has no full stop here but has one in NoExtension. Since the comparison is exact,
// the two cannot share that line.
const QStringList Dicom = {
    QStringLiteral("Es ist gut, dass Sie DICOM als Format gewählt haben, aber eventuell wird die Kompression nicht "
                   "unterstützt."),
    QStringLiteral("Verwenden Sie bitte möglichst DICOM uncompressed"),
    AskMaker,
};
const QStringList NoExtension = {
    QStringLiteral("Es wurde keine Dateiendung erkannt."),
    QStringLiteral("Es ist möglich, dass DICOM Dateien ohne Dateiendung vorliegen, aber eventuell wird die "
                   "Kompression nicht unterstützt."),
    QStringLiteral("Verwenden Sie bitte möglichst DICOM uncompressed."),
    AskMaker,
};
// Follows the advice for a supported picture only when a reason was given. The list of picture
// types is part of this block, so a picture without a reason gets no such list, unlike a document.
QStringList WithReason(const QString& reason)
{
    return {
        QStringLiteral("Bitte nennen Sie Ihrem Adminstrator im ersten Schritt den Grund des Fehlers:"),
        reason,
        QStringLiteral("Falls er Ihnen nicht weiterhelfen kann, wenden Sie sich bitte an unsere Supportseite, oder "
                       "versuchen Sie das Bild erneut aus Ihrem Bildverwaltungsprogramm in einem anderen Format zu "
                       "exportieren."),
        Supported,
    };
}
// Expected for .dic and .pdf under topic 2. It stands alone: even when a reason is passed, as in
// DicWithReason, the reason shows up in the detail and not among the advice lines.
const QStringList Unsupported = {
    Supported,
    QStringLiteral("Es ist möglich, dass DICOM Dateien ohne Dateiendung vorliegen."),
    QStringLiteral("Es ist nicht möglich Bilddateien zu übertragen, die nicht in der Liste der unterstützten "
                   "Bildtypen genannt werden."),
    QStringLiteral("Falls Ihnen eine Bilddatei vorliegt, die nicht zu den unterstützten Bilddateien zählt, "
                   "exportieren Sie das Bild aus Ihrem Bildverwaltungsprogramm bitte in einem der unterstützten "
                   "Formate."),
    QStringLiteral("Wenn möglich verwenden Sie das DICOM Format."),
    QStringLiteral("Falls Ihr Bildverwaltungsprogramm DICOM unterstützt, verwenden Sie bitte möglichst DICOM "
                   "uncompressed"),
    QStringLiteral("Wenn Sie nicht wissen, ob Ihr Bildverwaltungsprogramm eines der genannten Formate unterstützt "
                   "wenden Sie sich bitte an den entsprechenden Hersteller Ihrer Bildverwaltungssoftware, oder an "
                   "Ihren Administrator."),
};

// Contains markup and an ampersand on purpose: the detail and the advice lines must return both
// unchanged, neither escaped nor stripped.
const QString Reason = QStringLiteral("Transfer Syntax <b>nicht</b> lesbar & unbekannt");

// A document page's topic: advice for documents, never for pictures.
const QString DocumentNotLoaded = QStringLiteral("Ein Dokument konnte nicht geladen werden.");
// Closes the advice for a document that could be read in principle, with or without a reason, but
// opens UnsupportedDocument.
const QString SupportedDocuments = QStringLiteral("Es werden folgende Dokumenttypen unterstützt: PDF, DOCX, RTF, HTML, TXT");
const QString SaveAsPdf = QStringLiteral(
    "Öffnen Sie das Dokument bitte in dem Programm, mit dem es erstellt wurde, speichern oder drucken Sie es dort als "
    "PDF-Datei und importieren Sie diese PDF-Datei.");
const QString DocumentSupported = QStringLiteral(
    "Das Dokument, das Sie übertragen möchten, hat ein unterstütztes Format. Es konnte aber nicht geladen werden.");
// Expected for .pdf in either case, and also for a document without an extension, because such a
// file is read as a PDF.
const QStringList PdfAdvice = {
    QStringLiteral("Eventuell ist die PDF-Datei beschädigt, unvollständig oder mit einem Kennwort geschützt."),
    QStringLiteral("Öffnen Sie die Datei zur Probe in einem PDF-Programm. Lässt sie sich dort öffnen, drucken Sie sie "
                   "bitte als neue PDF-Datei und importieren Sie diese."),
};
// Expected for .docx and .htm, which have to be converted to PDF first, hence the hint about size
// and the advice to save as PDF elsewhere.
const QStringList ConvertedAdvice = {
    QStringLiteral("Eventuell ist das Dokument beschädigt, mit einem Kennwort geschützt oder zu umfangreich für die "
                   "Umwandlung in eine PDF-Datei."),
    SaveAsPdf,
};
// Unlike WithReason, this block leaves out the list of supported types. The table rows append that
// list themselves, so it comes last whether or not a reason exists.
QStringList DocumentReason(const QString& reason)
{
    return {
        QStringLiteral("Bitte nennen Sie Ihrem Administrator im ersten Schritt den Grund des Fehlers:"),
        reason,
        QStringLiteral("Falls er Ihnen nicht weiterhelfen kann, wenden Sie sich bitte an unsere Supportseite."),
    };
}
// Stands alone like Unsupported: the .odt row passes a reason, yet it appears only in the detail.
const QStringList UnsupportedDocument = {
    SupportedDocuments,
    QStringLiteral("Dokumente in anderen Formaten können nicht übertragen werden."),
    SaveAsPdf,
    QStringLiteral("Ein Dokument auf Papier können Sie einscannen und so als PDF-Datei übernehmen."),
    QStringLiteral("Wenn Sie nicht wissen, wie Sie das Dokument als PDF-Datei speichern, wenden Sie sich bitte an Ihren "
                   "Administrator."),
};

// One row of the table. texts holds the file name and then the reason, and either may be missing:
// one text gives a detail of one line, none gives an empty detail. An empty lines means the topic
// has no advice.
struct HelpCase {
    const char* name;
    // The topic number. In this namespace the bare name DocumentNotLoaded is the title text, so
    // rows that mean the document topic must put the class name in front.
    int topic;
    QStringList texts;
    QString title;
    QString detail;
    QStringList lines;
};

class ErrorHelpTopics : public ::testing::TestWithParam<HelpCase> { };

// A new dialog for each row keeps rows independent of their order, and EXPECT reports title,
// detail and advice together when several differ.
TEST_P(ErrorHelpTopics, GiveTitleDetailAndAdvice)
{
    const HelpCase& c = GetParam();
    TfmBRQErrorHelp help;
    help.SetTopic(c.topic, c.texts);
    EXPECT_EQ(help.Title(), c.title);
    EXPECT_EQ(help.Detail(), c.detail);
    EXPECT_EQ(help.HelpLines(), c.lines);
}

const QString Loaded = QStringLiteral("Eine Bilddatei konnte nicht geladen werden.");
const QString DetailWithReason = QStringLiteral("Dateiname: /daten/bild.dcm\nGrund: ") + Reason;

// For topics 2 and DocumentNotLoaded the extension picks the advice, ignoring case: BILD.DCM gets
// the DICOM lines. Only the last path part counts, so "/daten.v2/bild" has no extension despite
// the dot in its folder. With no texts at all, topic 2 behaves as for a missing extension. The
// other topics expect a title and detail but no advice, whatever the file is called. The last
// argument turns each name into a test name, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ErrorHelpTopics,
    ::testing::Values(
        HelpCase { "DcmWithReason", 2, { "/daten/bild.dcm", Reason }, Loaded, DetailWithReason,
            QStringList { Basically } + Dicom + WithReason(Reason) },
        HelpCase { "UpperCaseDcm", 2, { "/daten/BILD.DCM" }, Loaded, "Dateiname: /daten/BILD.DCM",
            QStringList { Basically } + Dicom },
        HelpCase { "NoExtension", 2, { "/daten/bild" }, Loaded, "Dateiname: /daten/bild",
            QStringList { Basically } + NoExtension },
        HelpCase { "NoExtensionWithReason", 2, { "/daten.v2/bild", Reason }, Loaded,
            "Dateiname: /daten.v2/bild\nGrund: " + Reason, QStringList { Basically } + NoExtension + WithReason(Reason) },
        HelpCase { "NoTexts", 2, {}, Loaded, "", QStringList { Basically } + NoExtension },
        HelpCase { "OtherPicture", 2, { "/daten/bild.PNG", Reason }, Loaded,
            "Dateiname: /daten/bild.PNG\nGrund: " + Reason, QStringList { Basically } + WithReason(Reason) },
        HelpCase { "DicWithReason", 2, { "/daten/bild.dic", Reason }, Loaded,
            "Dateiname: /daten/bild.dic\nGrund: " + Reason, Unsupported },
        HelpCase { "Pdf", 2, { "/daten/bericht.pdf" }, Loaded, "Dateiname: /daten/bericht.pdf", Unsupported },
        HelpCase { "SaveImage", 3, { "/daten/bild.dcm", Reason }, "Eine Bilddatei konnte nicht gespeichert werden.",
            DetailWithReason, {} },
        HelpCase { "SaveInfo", 4, { "/daten/bild.json" }, "Eine Informationsdatei konnte nicht gepsichert werden.",
            "Dateiname: /daten/bild.json", {} },
        HelpCase { "ShowPdf", 1, { "/daten/bericht.pdf", Reason }, "Die Datei konnte nicht angezeigt werden.",
            "Dateiname: /daten/bericht.pdf\nGrund: " + Reason, {} },
        HelpCase { "Volume5", 5, { "/daten/vol" }, "Die Datei kann nicht als Volumen importiert werden.",
            "Dateiname: /daten/vol", {} },
        HelpCase { "Volume6", 6, { "/daten/vol" }, "Das Volumen konnte nicht geladen werden.", "Dateiname: /daten/vol",
            {} },
        HelpCase { "Volume7", 7, { "/daten/vol" }, "Die Datei enthält keine DICOM-Informationen.",
            "Dateiname: /daten/vol", {} },
        HelpCase { "Volume8", 8, { "/daten/vol", "XA" },
            "Die Modalität des Volumens wird nicht unterstützt (erwartet: CT, MR oder PT).",
            "Dateiname: /daten/vol\nGrund: XA", {} },
        HelpCase { "Volume9", 9, { "/daten/vol", "/ziel" }, "Der Zielordner konnte nicht angelegt werden.",
            "Dateiname: /daten/vol\nGrund: /ziel", {} },
        HelpCase { "Volume10", 10, { "/daten/vol" }, "Eine Schicht konnte nicht kopiert oder anonymisiert werden.",
            "Dateiname: /daten/vol", {} },
        HelpCase { "Volume11", 11, { "/daten/DICOMDIR" }, "Das DICOMDIR enthält kein Volumen.",
            "Dateiname: /daten/DICOMDIR", {} },
        HelpCase { "DocumentPdfWithReason", TfmBRQErrorHelp::DocumentNotLoaded, { "/daten/bericht.PDF", Reason },
            DocumentNotLoaded, "Dateiname: /daten/bericht.PDF\nGrund: " + Reason,
            QStringList { DocumentSupported } + PdfAdvice + DocumentReason(Reason) + QStringList { SupportedDocuments } },
        HelpCase { "DocumentDocx", TfmBRQErrorHelp::DocumentNotLoaded, { "/daten/bericht.docx" }, DocumentNotLoaded,
            "Dateiname: /daten/bericht.docx", QStringList { DocumentSupported } + ConvertedAdvice + QStringList { SupportedDocuments } },
        HelpCase { "DocumentHtmWithReason", TfmBRQErrorHelp::DocumentNotLoaded, { "/daten/bericht.htm", Reason },
            DocumentNotLoaded, "Dateiname: /daten/bericht.htm\nGrund: " + Reason,
            QStringList { DocumentSupported } + ConvertedAdvice + DocumentReason(Reason) + QStringList { SupportedDocuments } },
        HelpCase { "DocumentWithoutExtension", TfmBRQErrorHelp::DocumentNotLoaded, { "/daten.v2/scan" }, DocumentNotLoaded,
            "Dateiname: /daten.v2/scan",
            QStringList { QStringLiteral("Es wurde keine Dateiendung erkannt. Eine Datei ohne Endung wird als "
                                         "PDF-Dokument gelesen.") } + PdfAdvice + QStringList { SupportedDocuments } },
        HelpCase { "DocumentOfAnotherType", TfmBRQErrorHelp::DocumentNotLoaded, { "/daten/bericht.odt", Reason },
            DocumentNotLoaded, "Dateiname: /daten/bericht.odt\nGrund: " + Reason, UnsupportedDocument }),
    [](const ::testing::TestParamInfo<HelpCase>& info) { return std::string(info.param.name); });

TEST(TfmBRQErrorHelp, UnknownTopicEmptiesTheListAndKeepsTheHeading)
{
    TfmBRQErrorHelp help;
    // Nothing was set before, so there is no heading to keep and both texts stay empty.
    help.SetTopic(99, { "/daten/a.dcm" });
    EXPECT_EQ(help.Title(), QString());
    EXPECT_EQ(help.Detail(), QString());

    help.SetTopic(2, { "/daten/a.dcm", Reason });
    // The new texts are ignored along with the topic: the detail still names a.dcm, not b.dcm, and
    // only the advice is cleared.
    help.SetTopic(0, { "/daten/b.dcm" });
    EXPECT_EQ(help.Title(), Loaded);
    EXPECT_EQ(help.Detail(), QStringLiteral("Dateiname: /daten/a.dcm\nGrund: ") + Reason);
    EXPECT_TRUE(help.HelpLines().isEmpty());

    // A reused dialog never names the previous file.
    help.SetTopic(6, { "/daten/vol" });
    // Only one text is passed, so an exact match also proves that the earlier "Grund" line is
    // gone.
    EXPECT_EQ(help.Detail(), QStringLiteral("Dateiname: /daten/vol"));
}

TEST(TfmBRQErrorHelp, HeadingGrowsWithALongDetailAndIsPainted)
{
    // Heights depend on font metrics, so the substitutions are installed before the dialog is
    // built. The other tests that measure or paint do the same.
    InstallFontSubstitutions();
    TfmBRQErrorHelp help;
    EXPECT_EQ(help.windowTitle(), QStringLiteral("Hilfe"));
    // The starting size is the reference for later checks: heights are compared again at width
    // 635, and other tests compare the final height with 299.
    EXPECT_EQ(help.size(), QSize(635, 299));

    help.SetTopic(3, { "/daten/bild.dcm", "kurz" });
    const int shortHeight = help.pbTopic->height();
    // The heading already has its height right after SetTopic, before the dialog is shown.
    EXPECT_EQ(shortHeight, help.TopicHeight(help.width()));

    // Six repeats of 48 characters give a reason of 288, far too long for one line at this width.
    help.SetTopic(3, { "/daten/bild.dcm", QStringLiteral("Der Datenträger ist voll oder schreibgeschützt, ").repeated(6) });
    const int longHeight = help.pbTopic->height();
    EXPECT_GT(longHeight, shortHeight + 40);

    // Narrower window, more lines.
    help.show();
    // Qt holds back resize events while a widget is hidden, so the dialog is shown first and
    // events are processed before measuring.
    help.resize(400, 299);
    QApplication::processEvents();
    EXPECT_GT(help.pbTopic->height(), longHeight);

    // White text on the dark background: the title line and the detail lines.
    help.resize(635, 299);
    QApplication::processEvents();
    // Back at the old width the height must match exactly: it follows from the width and does not
    // stay at the larger value.
    EXPECT_EQ(help.pbTopic->height(), longHeight);
    const QImage image = help.grab().toImage();
    // The background 0x26 has a grey value of 38, so a threshold of 200 picks out bright text and
    // skips the dark blend at letter edges.
    auto whiteInRow = [&image](int y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 200)
                return true;
        }
        return false;
    };
    int textRows = 0;
    // Counts rows, not pixels: a row adds one however many letters cross it. Widget and image rows
    // match at a device pixel ratio of 1.
    for (int y = 0; y < help.pbTopic->height(); ++y)
        textRows += whiteInRow(y);
    EXPECT_GT(textRows, 4 * 10);
    EXPECT_EQ(image.pixelColor(5, 5), QColor(0x26, 0x26, 0x26));
}

TEST(TfmBRQErrorHelp, ALongFileNameIsShortenedInTheMiddleWithTheWholeNameInTheTooltip)
{
    InstallFontSubstitutions();
    TfmBRQErrorHelp help;
    // 28 characters of folder, 6 times 17 in the middle and 22 at the end make 152. The folder
    // carries markup to test the escaping in the tooltip.
    const QString name = QStringLiteral("/home/praxis/<b>Röntgen</b>/") + QStringLiteral("Konstanzpruefung_").repeated(6)
                         + QStringLiteral("Aufnahme_2024_4711.dcm");
    // ASSERT, because the checks below mean nothing if the name is short enough to fit.
    ASSERT_GE(name.size(), 150);
    help.SetTopic(2, { name, QStringLiteral("Die Datei ist an Byte 4096 abgeschnitten.") });
    help.show();
    QApplication::processEvents();

    // The logical detail keeps the whole name; the drawn one keeps both ends.
    EXPECT_TRUE(help.Detail().contains(name));
    const QString shown = help.ShownDetail(help.width());
    EXPECT_FALSE(shown.contains(name));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Dateiname: /home/praxis/"))) << shown.toStdString();
    // The end of the name is followed directly by the complete reason, so only the file name is
    // shortened.
    EXPECT_TRUE(shown.contains(QStringLiteral("Aufnahme_2024_4711.dcm\nGrund: Die Datei ist an Byte 4096 abgeschnitten.")))
        << shown.toStdString();
    // The gap is marked by the single ellipsis character, not by three dots.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // The tooltip holds the whole name, escaped.
    EXPECT_TRUE(help.pbTopic->toolTip().contains(name.toHtmlEscaped()));
    EXPECT_FALSE(help.pbTopic->toolTip().contains(QStringLiteral("<b>")));

    // Nothing is drawn in the right margin.
    const QImage image = help.pbTopic->grab().toImage();
    // Checks the last 20 columns. ASSERT stops at the first bright pixel instead of reporting each
    // one.
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() - 20; x < image.width(); ++x)
            ASSERT_LT(qGray(image.pixel(x, y)), 200) << x << "," << y;

    // A short name is shown whole, without a tooltip.
    help.SetTopic(2, { QStringLiteral("/daten/bild.dcm") });
    EXPECT_EQ(help.ShownDetail(help.width()), QStringLiteral("Dateiname: /daten/bild.dcm"));
    EXPECT_TRUE(help.pbTopic->toolTip().isEmpty());
}

TEST(TfmBRQErrorHelp, ShowsWithoutBlockingOrModallyWhenAsked)
{
    TfmBRQErrorHelp help;
    help.SetTopic(2, { "/daten/bild.dcm" });
    help.ShowHelp();
    EXPECT_TRUE(help.isVisible());
    EXPECT_FALSE(help.isModal());
    help.close();
    EXPECT_FALSE(help.isVisible());

    bool wasModal = false;
    // Queued before the modal call, because that call returns only once the dialog is closed. The
    // timer fires inside its event loop; without it the test would hang.
    QTimer::singleShot(0, &help, [&] {
        // Must be read before close(), after which the dialog is no longer the active modal
        // widget.
        wasModal = QApplication::activeModalWidget() == &help;
        help.close();
    });
    help.ShowHelp(true);
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(help.isVisible());
}

TEST(TfmBRQErrorHelp, TopicWithoutAdviceShowsNoEmptyListAndFitsItsHeading)
{
    InstallFontSubstitutions();
    TfmBRQErrorHelp help;
    help.SetTopic(5, { "/daten/notizen.txt", "Keine DICOM-Datei" });
    help.ShowHelp();
    QApplication::processEvents();
    EXPECT_FALSE(help.lbHelp->isVisible());
    ASSERT_TRUE(help.btClose->isVisible());
    EXPECT_EQ(help.btClose->text(), QStringLiteral("Schließen"));
    // Heading, then the button right below it: no empty area in between.
    const int buttonTop = help.btClose->geometry().top();
    EXPECT_GE(buttonTop, help.pbTopic->geometry().bottom());
    // Less than 40 pixels may separate heading and button, so a hidden list must not leave its
    // space behind.
    EXPECT_LT(buttonTop, help.pbTopic->geometry().bottom() + 40);
    EXPECT_LT(help.height(), 299);

    // The close button hides it; the page shows it again later.
    help.btClose->click();
    EXPECT_FALSE(help.isVisible());
}

TEST(TfmBRQErrorHelp, AdviceListShowsEveryLineWithoutScrollingAndClosesOnEscape)
{
    InstallFontSubstitutions();
    TfmBRQErrorHelp help;
    help.SetTopic(2, { "/daten/bild.dcm", "Kompression nicht unterstützt" });
    help.ShowHelp();
    QApplication::processEvents();
    ASSERT_TRUE(help.lbHelp->isVisible());
    // One opening line, three for DICOM and four for the reason make 8.
    EXPECT_EQ(help.lbHelp->count(), 8);
    // A maximum of 0 means there is nothing to scroll: all lines fit into the visible list.
    EXPECT_EQ(help.lbHelp->verticalScrollBar()->maximum(), 0) << "the dialog grew to its lines";
    EXPECT_GT(help.height(), 299);
    EXPECT_GE(help.btClose->geometry().top(), help.lbHelp->geometry().bottom());

    // A later topic without advice hides the list again.
    help.SetTopic(9, { "/daten/ziel" });
    // isHidden reads the list's own state, so this does not depend on whether the dialog is
    // visible.
    EXPECT_TRUE(help.lbHelp->isHidden());

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the dialog, so it needs no keyboard focus and is handled before the next
    // line runs.
    QApplication::sendEvent(&help, &escape);
    EXPECT_FALSE(help.isVisible());
}

} // namespace
