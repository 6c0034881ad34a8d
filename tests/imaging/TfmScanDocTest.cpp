/*
 * Runs the document scan dialog through scanning, turning, saving and closing without a user.
 * Callbacks stand in for the scanner choice and the settings editor, and the UI service answers
 * questions from a prepared list. Pages come from SANE test devices, where scanning runs on after
 * the click and the test must wait until the dialog is idle, or are handed in directly as images.
 * The outcome is read from the page list, the status text and the questions asked, and for saving
 * from the PDF at ResultPath, reopened with Poppler.
 */
#include "tests/imaging/ScanTestSupport.h"

#include "imaging/dialogs/ScanPageList.h"
#include "imaging/dialogs/TfmScanDoc.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <poppler-qt6.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpression>

#include <memory>

using namespace ScanTest;

namespace {

// The callbacks read chosen and next when they are called, so a test can change either between two
// scans of a dialog that is already open.
class ScanDialog : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folders.IsValid()); }

    // Opens the dialog window-modally (not blocking) with the user's choices scripted.
    std::unique_ptr<TfmScanDoc> Open()
    {
        auto dialog = std::make_unique<TfmScanDoc>(nullptr);
        dialog->ChooseSource = [this](QWidget*, const std::vector<SaneDevice>& devices) {
            offered.push_back(devices);
            // An index into the offered devices; -1 stands for a cancelled choice.
            return chosen;
        };
        // The raw pointer stays valid when the owning pointer is returned, and the callback is
        // stored in the dialog itself, so it does not outlive it.
        dialog->EditScanSettings = [this, d = dialog.get()](QWidget*, const QString& title, const SaneCapabilities&,
                                       SaneScanSettings* settings) {
            editorStatus.push_back(d->StatusText());
            editorTitles.push_back(title);
            // Once false it stays false, so a single check at the end covers each time the editor
            // was opened.
            menuHiddenInEditor = menuHiddenInEditor && !d->MenuBar()->isVisibleTo(d);
            *settings = next;
            return true;
        };
        // Returns at once, unlike exec(), which leaves the test in control of the event loop.
        dialog->open();
        return dialog;
    }

    // Finds the middle of a button, e.g. (842, 32) for one spanning 805 to 880 and 11 to 53. An
    // unknown id gives (0, 0).
    static QPoint Centre(TfmScanDoc& dialog, int id)
    {
        // Rectangles depend on the bar's current size, so they are recomputed before being read.
        dialog.PlaceMenuButtons();
        for (const auto& b : dialog.MenuButtons().Buttons)
            if (b.Id == id)
                return QPoint((b.Rect.left + b.Rect.right) / 2, (b.Rect.top + b.Rect.bottom) / 2);
        return {};
    }
    static void Click(TfmScanDoc& dialog, int id)
    {
        const QPoint p = Centre(dialog, id);
        dialog.pbMenuMouseUp(p.x(), p.y());
    }
    // True means that the dialog became idle in time, not that a page arrived: a cancelled choice
    // and a failed scan return true as well.
    static bool Scan(TfmScanDoc& dialog)
    {
        dialog.pbScanClick();
        return WaitUntil([&] { return !dialog.IsBusy(); });
    }

    TestDataFolders folders;
    RecordingUi ui;
    std::vector<std::vector<SaneDevice>> offered;
    int chosen = 0;
    SaneScanSettings next = Settings();
    std::vector<QString> editorStatus;
    std::vector<QString> editorTitles;
    bool menuHiddenInEditor = true;
};

// White with one red corner pixel, so that a turn to the left can be told from a turn to the
// right.
QImage Marked(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    image.setPixelColor(0, 0, Qt::red);
    return image;
}

} // namespace

TEST_F(ScanDialog, StartsEmptyWithTheBarOfTheLayout)
{
    auto dialog = Open();
    dialog->resize(991, 568);
    // The layout follows the resize through events. Checking the rectangles before the bar is 991
    // wide would compare against the old layout.
    ASSERT_TRUE(WaitUntil([&] { return dialog->MenuBar()->width() == 991; }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Dokumentenscan"));
    EXPECT_EQ(dialog->StatusText(), QStringLiteral("Klicken Sie auf 'Neue Seite', um zu scannen"));
    EXPECT_EQ(dialog->MenuBar()->height(), 64);

    // The name is a GUID in upper case without braces.
    const QRegularExpression name(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.pdf$"));
    const QFileInfo result(dialog->ResultPath);
    EXPECT_EQ(result.absolutePath(), QDir(folders.ClientDataDir()).filePath(QStringLiteral("scan")));
    EXPECT_TRUE(name.match(result.fileName()).hasMatch()) << result.fileName().toStdString();
    EXPECT_TRUE(QFileInfo(result.absolutePath()).isDir());
    // Opening creates the folder but not the file; that appears with saving.
    EXPECT_FALSE(result.exists());

    dialog->PlaceMenuButtons();
    struct Expected {
        int id;
        QString caption;
        int fontSize;
        HalfOpenRect rect;
    };
    // The visible buttons are 75 x 42, with 8 between neighbours in a group. The 64 high bar
    // leaves 11 above and below, and 991 - 963 = 28 remain at the right.
    const Expected expected[] = {
        {1, QStringLiteral("Scannen"), 12, HalfOpenRect::Hidden()},
        {2, QStringLiteral("Fertig"), 12, HalfOpenRect(805, 11, 880, 53)},
        {3, QStringLiteral("Abbrechen"), 12, HalfOpenRect(888, 11, 963, 53)},
        {4, QString(QChar(0x21B6)), 32, HalfOpenRect(379, 11, 454, 53)},
        {5, QString(QChar(0x2B0D)), 32, HalfOpenRect(462, 11, 537, 53)},
        {6, QString(QChar(0x21B7)), 32, HalfOpenRect(545, 11, 620, 53)},
    };
    const auto& buttons = dialog->MenuButtons().Buttons;
    ASSERT_EQ(buttons.size(), std::size(expected));
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttons[i].Id, expected[i].id);
        EXPECT_EQ(buttons[i].Caption, expected[i].caption);
        EXPECT_EQ(buttons[i].FontSize, expected[i].fontSize);
        EXPECT_EQ(buttons[i].VisibleRect(), expected[i].rect);
        EXPECT_EQ(buttons[i].FontName, QStringLiteral("Segoe UI"));
        EXPECT_EQ(buttons[i].FillColor, 0xFF404040u);
    }
    // Neither the hidden "Scannen" nor a click beside the buttons does anything.
    dialog->pbMenuMouseUp(28 + 10, 20);
    // The right edge is exclusive: x = 880 is already outside "Fertig" (805 to 880) and lies in
    // the gap before 888.
    dialog->pbMenuMouseUp(880, 20);
    EXPECT_FALSE(dialog->IsBusy());
    EXPECT_TRUE(dialog->isVisible());
    // "Fertig" without pages does nothing either.
    Click(*dialog, 2);
    EXPECT_TRUE(dialog->isVisible());
    // With no pages there is nothing unsaved to ask about.
    EXPECT_TRUE(ui.questions.empty());
}

TEST_F(ScanDialog, ScansFromTheChosenScannerAndGoesStraightToItNextTime)
{
    auto dialog = Open();
    ASSERT_TRUE(Scan(*dialog));
    ASSERT_EQ(offered.size(), 1u);
    ASSERT_EQ(offered[0].size(), 2u);
    EXPECT_EQ(offered[0][0].DisplayName(), QStringLiteral("Noname frontend-tester"));
    ASSERT_EQ(editorStatus.size(), 1u);
    // Recorded while the editor was open, since the final status overwrites it.
    EXPECT_EQ(editorStatus[0], QStringLiteral("Aufnahme wird durchgeführt..."));
    EXPECT_EQ(editorTitles[0], QStringLiteral("Noname frontend-tester"));
    EXPECT_TRUE(menuHiddenInEditor);
    EXPECT_EQ(dialog->StatusText(), QStringLiteral("Aufnahme erfolgreich"));
    EXPECT_TRUE(dialog->MenuBar()->isVisibleTo(dialog.get()));
    ASSERT_EQ(dialog->PageCount(), 1);
    EXPECT_EQ(dialog->Page(0).image.size(), QSize(39, 49));
    EXPECT_EQ(dialog->Page(0).resolution, 25);
    EXPECT_EQ(dialog->CurrentPageIndex(), 0);
    EXPECT_EQ(dialog->PageList()->Count(), 1);
    EXPECT_EQ(dialog->PageList()->Selected(), 0);
    EXPECT_EQ(dialog->ShownImage(), dialog->Page(0).image);

    // The second "Neue Seite" skips the choice; the feeder gives its ten sheets.
    next = Settings(kFeeder);
    ASSERT_TRUE(Scan(*dialog));
    EXPECT_EQ(offered.size(), 1u);
    EXPECT_EQ(editorStatus.size(), 2u);
    EXPECT_EQ(dialog->StatusText(), QStringLiteral("Aufnahme erfolgreich"));
    // The ten sheets are appended to the first page, 1 + 10 = 11, and the last one, index 10,
    // becomes current.
    EXPECT_EQ(dialog->PageCount(), 11);
    EXPECT_EQ(dialog->PageList()->Count(), 11);
    EXPECT_EQ(dialog->CurrentPageIndex(), 10);

    // Progress shows only while scanning.
    dialog->imgPagesProgress(42);
    EXPECT_EQ(dialog->StatusText(), QStringLiteral("Aufnahme erfolgreich"));

    // A thumbnail click shows that page; a click beside them deselects.
    dialog->imgPagesMouseUp(0);
    EXPECT_EQ(dialog->CurrentPageIndex(), 0);
    // -1 is what the list reports for a click that hits no thumbnail.
    dialog->imgPagesMouseUp(-1);
    EXPECT_EQ(dialog->CurrentPageIndex(), -1);
    EXPECT_EQ(dialog->PageList()->Selected(), -1);
}

// A cancelled choice ends before the editor opens and is not remembered, so the second attempt
// offers the devices again. After a real choice the list would have been offered once.
TEST_F(ScanDialog, CancelledChoiceKeepsTheStatusAndAsksAgain)
{
    chosen = -1;
    auto dialog = Open();
    ASSERT_TRUE(Scan(*dialog));
    EXPECT_EQ(dialog->StatusText(), QStringLiteral("Geräte Auswahl..."));
    EXPECT_TRUE(editorStatus.empty());
    ASSERT_TRUE(Scan(*dialog));
    EXPECT_EQ(offered.size(), 2u);
    EXPECT_EQ(dialog->PageCount(), 0);
}

TEST_F(ScanDialog, FailedAcquisitionKeepsEarlierPages)
{
    auto dialog = Open();
    ASSERT_TRUE(Scan(*dialog));
    ASSERT_EQ(dialog->PageCount(), 1);
    // Makes the test backend return a paper jam when the data is read, so the failure comes after
    // the settings were accepted.
    next = Settings(kFlatbed, QStringLiteral("Gray"), {{"read-return-value", "SANE_STATUS_JAMMED"}});
    ASSERT_TRUE(Scan(*dialog));
    EXPECT_EQ(dialog->StatusText(), QStringLiteral("Aufnahme fehlgeschlagen"));
    EXPECT_EQ(dialog->PageCount(), 1);
    // The bar is hidden during acquisition and has to return after a failure too, or the dialog
    // could not be operated any more.
    EXPECT_TRUE(dialog->MenuBar()->isVisibleTo(dialog.get()));
}

TEST_F(ScanDialog, TurningButtonsTurnTheCurrentPage)
{
    struct Turn {
        int button;
        qreal angle; // QTransform angle: negative turns left
    };
    for (const Turn t : {Turn{4, -90}, Turn{5, 180}, Turn{6, 90}}) {
        SCOPED_TRACE(t.button);
        auto dialog = Open();
        // The unequal sides show a quarter turn by swapping, and the red corner shows its
        // direction.
        const QImage page = Marked(5, 3);
        dialog->imgPagesAcquireBitmap(page, 100);
        Click(*dialog, t.button);
        const QImage expected = page.transformed(QTransform().rotate(t.angle));
        EXPECT_EQ(dialog->Page(0).image, expected);
        EXPECT_EQ(dialog->ShownImage(), expected);
        dialog->imgPagesAcquireBitmap(Marked(2, 2), 100); // keeps the close question away from the next loop
        ui.answers = {QMessageBox::Yes};
        dialog->reject();
    }
    // Button 4 turns left: the top-left corner goes to the bottom-left.
    auto dialog = Open();
    dialog->imgPagesAcquireBitmap(Marked(5, 3), 100);
    Click(*dialog, 4);
    EXPECT_EQ(dialog->Page(0).image.size(), QSize(3, 5));
    // Turning 5 x 3 left gives 3 x 5, and the corner at (0, 0) ends up at (0, 4).
    EXPECT_EQ(dialog->Page(0).image.pixelColor(0, 4), QColor(Qt::red));

    // With no page selected only the view turns.
    dialog->imgPagesMouseUp(-1);
    const QImage before = dialog->Page(0).image;
    Click(*dialog, 4);
    EXPECT_EQ(dialog->Page(0).image, before);
    // The view was 3 x 5 from the first turn and is now 5 x 3, while the stored page is still 3 x
    // 5.
    EXPECT_EQ(dialog->ShownImage().size(), QSize(5, 3));
    ui.answers = {QMessageBox::Yes};
}

TEST_F(ScanDialog, FertigWritesAPagePerScanSizedByItsResolution)
{
    auto dialog = Open();
    QImage a4(2480, 3508, QImage::Format_Grayscale8);
    a4.fill(200);
    dialog->imgPagesAcquireBitmap(a4, 300);
    dialog->imgPagesAcquireBitmap(Marked(800, 600), 100);
    // Resolution 0 means unknown, so no size can be computed from the pixels; the page is expected
    // as landscape A4.
    dialog->imgPagesAcquireBitmap(Marked(800, 600), 0);
    QImage black(39, 49, QImage::Format_Grayscale8);
    black.fill(0);
    dialog->imgPagesAcquireBitmap(black, 25);

    Click(*dialog, 2);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), TfmScanDoc::mrOk);
    EXPECT_TRUE(dialog->IsSaved());
    EXPECT_TRUE(ui.questions.empty()); // saved: no close question
    // The dialog's pages were not scaled, only the copies written.
    EXPECT_EQ(dialog->Page(0).image.size(), QSize(2480, 3508));

    QFile file(dialog->ResultPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The bytes serve Poppler and also the text searches for stored image sizes below. For the
    // large page, 3508 rows become 900 and the columns follow: 2480 * 900 / 3508 = 636.
    const QByteArray pdf = file.readAll();
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->numPages(), 4);
    // Points are pixels * 72 / resolution: 2480 * 72 / 300 = 595.2, 800 * 72 / 100 = 576 and 39 *
    // 72 / 25 = 112.3. The third entry is the A4 page for the missing resolution.
    const QSizeF sizes[] = {{595.2, 841.9}, {576, 432}, {841.9, 595.3}, {112.3, 141.1}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QSizeF size = document->page(i)->pageSizeF();
        EXPECT_NEAR(size.width(), sizes[i].width(), 1.0);
        EXPECT_NEAR(size.height(), sizes[i].height(), 1.0);
    }
    // The large page is stored at 636 x 900, the 800 x 600 ones unchanged.
    EXPECT_TRUE(pdf.contains("/Width 636") && pdf.contains("/Height 900"));
    EXPECT_TRUE(pdf.contains("/Width 800") && pdf.contains("/Height 600"));
    EXPECT_FALSE(pdf.contains("/DCTDecode")); // nothing stored lossy

    // The black page reads back black.
    const QImage rendered = document->page(3)->renderToImage(72, 72);
    ASSERT_FALSE(rendered.isNull());
    // The middle is clear of the page edges. An inverted grey scale would give 255.
    EXPECT_EQ(qGray(rendered.pixel(rendered.width() / 2, rendered.height() / 2)), 0);
}

TEST_F(ScanDialog, ClosingWithUnsavedPagesAsks)
{
    // The cancel button, the window's close and the Escape key have to lead to the same question.
    const auto closeBy = std::vector<std::function<void(TfmScanDoc&)>>{
        [](TfmScanDoc& d) { Click(d, 3); },
        [](TfmScanDoc& d) { d.close(); },
        [](TfmScanDoc& d) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(&d, &escape);
        },
    };
    for (std::size_t way = 0; way < closeBy.size(); ++way) {
        SCOPED_TRACE(way);
        // Earlier rounds leave their questions in the list, and the count below expects exactly
        // one.
        ui.questions.clear();
        auto dialog = Open();
        dialog->imgPagesAcquireBitmap(Marked(10, 10), 100);
        ui.answers = {QMessageBox::No};
        closeBy[way](*dialog);
        ASSERT_EQ(ui.questions.size(), 1u);
        EXPECT_EQ(ui.questions[0].text,
            QStringLiteral("Es sind noch ungespeicherte Bilder vorhanden.\nMöchten Sie trotzdem schließen?"));
        EXPECT_EQ(ui.questions[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(ui.questions[0].defaultButton, QMessageBox::No);
        EXPECT_EQ(ui.questions[0].icon, QMessageBox::Question);
        EXPECT_TRUE(dialog->isVisible());

        // The same dialog is closed the same way again, so a refused close must not have used up
        // the question.
        ui.answers = {QMessageBox::Yes};
        closeBy[way](*dialog);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), TfmScanDoc::mrCancel);
        EXPECT_FALSE(QFileInfo::exists(dialog->ResultPath));
    }
}

TEST_F(ScanDialog, UnusableTargetFailsAndTheDialogStays)
{
    struct Case {
        const char* name;
        std::function<void(const QString& resultPath)> spoil;
        bool blockFolder;
    };
    const Case cases[] = {
        {"ScanIsAFile", {}, true},
        {"TargetIsAFolder", [](const QString& path) { QDir().mkpath(path); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString scan = QDir(folders.ClientDataDir()).filePath(QStringLiteral("scan"));
        // Clears the path whatever it is: the first call deals with a folder, the second with a
        // file left by the previous case.
        QDir(scan).removeRecursively();
        QFile::remove(scan);
        if (c.blockFolder) {
            QDir().mkpath(folders.ClientDataDir());
            QFile blocker(scan);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        // The blocker must be there before opening, because the dialog creates the folder and
        // fixes ResultPath then. If the folder cannot be made, ResultPath is the folder's own
        // path.
        auto dialog = Open();
        if (c.blockFolder) {
            EXPECT_EQ(dialog->ResultPath, scan);
        }
        // Runs after opening, since the random file name is not known earlier. The first case has
        // no function and skips it.
        if (c.spoil)
            c.spoil(dialog->ResultPath);
        dialog->imgPagesAcquireBitmap(Marked(20, 20), 100);
        Click(*dialog, 2);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->IsSaved());
        EXPECT_TRUE(dialog->StatusText().startsWith(QStringLiteral("Speichern fehlgeschlagen: ")))
            << dialog->StatusText().toStdString();
        // Longer than the prefix, so some reason must follow it.
        EXPECT_GT(dialog->StatusText().size(), QStringLiteral("Speichern fehlgeschlagen: ").size());
        EXPECT_EQ(QFileInfo(dialog->ResultPath).isDir(), !c.blockFolder);
        if (c.blockFolder) {
            QFile blocker(scan);
            ASSERT_TRUE(blocker.open(QIODevice::ReadOnly));
            EXPECT_EQ(blocker.size(), 0); // what was there is left alone
        }
        // The page is still unsaved after the failure, so closing asks and needs an answer.
        ui.answers = {QMessageBox::Yes};
        dialog->reject();
        QFile::remove(scan);
    }
}

TEST_F(ScanDialog, ClosingWhileScanningCancelsAndWaitsBeforeAsking)
{
    auto dialog = Open();
    // Gives the dialog a finished page to keep and settles the scanner, so that the next scan
    // starts without a choice.
    ASSERT_TRUE(Scan(*dialog));
    ASSERT_EQ(dialog->PageCount(), 1);

    next = SlowSettings();
    dialog->pbScanClick();
    // Waiting for a percentage makes sure the close falls into a running scan, not before its
    // start.
    ASSERT_TRUE(WaitUntil([&] { return dialog->StatusText().startsWith(QStringLiteral("Scannen ")); }));
    EXPECT_TRUE(dialog->StatusText().endsWith(QStringLiteral(" %")));
    ASSERT_TRUE(dialog->IsScanning());

    // Both start with values the checks reject, so the test also fails if the question is never
    // asked.
    bool busyWhenAsked = true;
    int pagesWhenAsked = -1;
    // Runs at the moment of the question, which shows that cancelling had finished by then and not
    // merely by the time close() returned.
    ui.onAsk = [&] {
        busyWhenAsked = dialog->IsBusy();
        pagesWhenAsked = dialog->PageCount();
    };
    ui.answers = {QMessageBox::Yes};
    dialog->close();
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_FALSE(busyWhenAsked);
    EXPECT_EQ(pagesWhenAsked, 1); // the cut-off page is not added
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), TfmScanDoc::mrCancel);
}
