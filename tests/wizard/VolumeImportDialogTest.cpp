/*
 * Tests the volume import dialog from the chosen path to the slice handed over to the contrast or
 * homogeneity check. The fixture replaces the dialog's outlets with recorders: error help goes to
 * m_helps, delivered slices to m_handedOver, file choices and notices through m_ui. A path is
 * either refused at once or checked on a background thread that stages copies in a "dvt-" folder,
 * so the tests wait for the check to end before they look at the slices. They also count the
 * staging folders, since these must vanish with a failed, cancelled or closed import.
 */
#include "tests/support/ApplicationThreadDecoderCheck.h"
#include "tests/wizard/VolumeDialogSupport.h"
#include "tests/wizard/WizardTestSupport.h"

#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/view/ImageView.h"
#include "imaging/volume/TCheckDVTFileThread.h"
#include "wizard/PaintBox.h"
#include "wizard/TfmBRQDVTKonstanzSelector.h"

#include "tests/support/TestDataFolders.h"

#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

using namespace volumetest;

namespace {

// The caption without its animation; up to three dots are appended while a check runs.
const QString kLoading = QStringLiteral("Daten werden geladen");

struct HelpShown {
    QString title;
    QString detail;
    bool modal = false;
};

// Holds plain values read out during the callback, so a test can compare them later without
// keeping the ImageView. A gray of -1 stands for an empty bitmap, and frames is the text of the
// Number of Frames tag.
struct HandedOver {
    bool contrast = false;
    int width = 0;
    int gray = -1;
    bool hasTags = false;
    QString frames;
};

class VolumeImportDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ImagingLibrary::Initialise(); }

    void SetUp() override { ASSERT_TRUE(m_folders.IsValid()); }

    std::unique_ptr<TfmBRQDVTKonstanzSelector> MakeDialog()
    {
        // Both callbacks capture the fixture, so the dialog must not outlive it; the tests keep it
        // in a local variable for that reason.
        auto dialog = std::make_unique<TfmBRQDVTKonstanzSelector>(
            nullptr, [this](bool contrast, const ImageView& slice) {
                HandedOver h;
                h.contrast = contrast;
                h.width = slice.Bitmap().Width();
                h.gray = slice.Bitmap().IsEmpty() ? -1 : slice.Bitmap().GrayAt(0, 0);
                h.hasTags = slice.Params() != nullptr;
                h.frames = slice.Params() ? slice.Params()->tags.GetTagText(0x0028, 0x0008) : QString();
                m_handedOver.push_back(h);
            });
        // Only records the topic, so even a modal one opens no window that would wait for a user.
        dialog->ShowErrorHelp = [this](TfmBRQErrorHelp& help, bool modal) {
            m_helps.push_back({ help.Title(), help.Detail(), modal });
        };
        dialog->show();
        return dialog;
    }

    QString Source(const QString& relative) const { return m_folders.Root() + QStringLiteral("/source/") + relative; }
    QString Work() const { return m_folders.ClientDataDir() + QStringLiteral("/work"); }
    QStringList StagingFolders() const
    {
        return QDir(Work()).entryList({ QStringLiteral("dvt-*") }, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Returns true at once if no check is running. Where the start may be delayed, as after a
    // drop, wait for the start first.
    static bool Finished(TfmBRQDVTKonstanzSelector& dialog)
    {
        return WaitFor([&] { return !dialog.IsChecking(); });
    }

    static bool Visible(TfmBRQDVTKonstanzSelector& dialog, const char* name)
    {
        return dialog.Buttons.FindButtonByName(QLatin1String(name))->Visible;
    }

    static void ClickMenu(TfmBRQDVTKonstanzSelector& dialog, const char* name)
    {
        const BRQClient::_BRQ_BUTTON* button = dialog.Buttons.FindButtonByName(QLatin1String(name));
        ASSERT_NE(button, nullptr);
        // A release in the middle of the button is enough here; no press is sent.
        MouseUp(dialog.pbMenu,
                QPoint((button->Rect.left + button->Rect.right) / 2, (button->Rect.top + button->Rect.bottom) / 2));
    }

    static void Select(TfmBRQDVTKonstanzSelector& dialog, int index)
    {
        // Scrolling comes before ItemRect is asked, because the click needs the item's position in
        // the viewport as it is after scrolling.
        dialog.imgMain->EnsureVisible(index);
        Click(dialog.imgMain->viewport(), dialog.imgMain->ItemRect(index).center());
        ASSERT_EQ(dialog.imgMain->SelectedIndex(), index);
    }

    // Holds the first check inside its first copy until it is asked to stop.
    void HoldFirstCheck(TfmBRQDVTKonstanzSelector& dialog)
    {
        // The counter lets only the first check through to the observer. A second import in the
        // same dialog therefore runs at full speed.
        dialog.PrepareCheck = [this](TCheckDVTFileThread& thread) {
            if (m_checksPrepared++ > 0)
                return;
            // Runs in the checking thread while the test thread polls m_holding, hence the atomic
            // flag.
            thread.SetCopyChunkObserver([this, check = &thread](qint64) {
                m_holding = true;
                QElapsedTimer limit;
                limit.start();
                // Either way of asking the thread to stop ends the hold. The ten second limit
                // frees the thread if no request comes, so a lost stop cannot hang the test run.
                while (!check->TerminateRequested() && !check->isInterruptionRequested() && limit.elapsed() < 10000)
                    QThread::msleep(2);
                m_holding = false;
            });
        };
    }

    TestDataFolders m_folders;
    wizardtest::RecordingUiServices m_ui;
    // Fresh for each test, but shared by all dialogs a test creates in a loop; such loops clear it
    // at the start of a round.
    std::vector<HelpShown> m_helps;
    std::vector<HandedOver> m_handedOver;
    int m_checksPrepared = 0;
    std::atomic_bool m_holding { false };
};

TEST_F(VolumeImportDialogTest, RefusedPathsShowTopicFiveModallyAndStartNothing)
{
    const QString notes = m_folders.WriteFile(QStringLiteral("source/notes.txt"), "not a volume");
    // Covers a missing file, a missing folder, an existing file of the wrong kind and no path at
    // all.
    for (const QString& path : { Source(QStringLiteral("missing.dcm")), Source(QStringLiteral("missing")), notes,
                                 QString() }) {
        SCOPED_TRACE(path.toStdString());
        m_helps.clear();
        auto dialog = MakeDialog();
        // 0 means refused on the spot: the help is expected right after the call, with no waiting.
        EXPECT_EQ(dialog->ImportDVTFile(path), 0);
        ASSERT_EQ(m_helps.size(), 1u);
        EXPECT_EQ(m_helps[0].title, TfmBRQErrorHelp::TopicTitle(5));
        EXPECT_TRUE(m_helps[0].modal);
        EXPECT_TRUE(m_helps[0].detail.contains(path));
        // The reason says what would have been accepted.
        EXPECT_TRUE(m_helps[0].detail.contains(QStringLiteral("\nGrund: Erwartet wird eine DICOM-Schicht"))
                    == (path == notes))
            << m_helps[0].detail.toStdString();
        EXPECT_TRUE(m_helps[0].detail.contains(QStringLiteral("DICOMDIR-Datei oder ein Ordner")));
        // Comparing with the condition checks both directions: missing paths must say "nicht
        // gefunden", and the existing notes.txt must not.
        EXPECT_EQ(m_helps[0].detail.contains(QStringLiteral("nicht gefunden")), path != notes);
        EXPECT_FALSE(dialog->IsChecking());
        EXPECT_TRUE(dialog->LoadingCaption().isEmpty());
        EXPECT_TRUE(Visible(*dialog, "btImport"));
        EXPECT_TRUE(StagingFolders().isEmpty());
    }
}

TEST_F(VolumeImportDialogTest, FailedChecksShowTheirTopicAndNoSlices)
{
    VolumeSpec dx;
    dx.modality = QStringLiteral("DX");
    WriteVolume(Source(QStringLiteral("dx/IM1.dcm")), dx);
    // A DICOMDIR without directory records holds no volume series.
    WriteVolume(Source(QStringLiteral("medium/DICOMDIR")), VolumeSpec());
    // Plain text like notes.txt in the test above, but the .dcm name gets it past the path check,
    // so it fails only in the background check.
    const QString fake = m_folders.WriteFile(QStringLiteral("source/fake.dcm"), "no DICOM here");
    struct Case {
        QString path;
        int topic;
        QString reason;
    };
    // Wrong modality, a DICOMDIR without series and unreadable content each have their own topic.
    // Only the modality case has to name its reason, the offending "DX".
    const Case cases[] = {
        { Source(QStringLiteral("dx/IM1.dcm")), 8, QStringLiteral("DX") },
        { Source(QStringLiteral("medium/DICOMDIR")), 11, QString() },
        { fake, 6, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        m_helps.clear();
        auto dialog = MakeDialog();
        // 1 means the check has started. The expectations up to Finished describe the dialog while
        // it is loading, so they must stay ahead of that wait.
        ASSERT_EQ(dialog->ImportDVTFile(c.path), 1);
        EXPECT_EQ(dialog->LoadingCaption(), kLoading);
        EXPECT_FALSE(Visible(*dialog, "btImport"));
        EXPECT_TRUE(dialog->imgMain->isHidden());
        ASSERT_TRUE(Finished(*dialog));

        ASSERT_EQ(m_helps.size(), 1u);
        EXPECT_EQ(m_helps[0].title, TfmBRQErrorHelp::TopicTitle(c.topic));
        // Unlike a refused path, a failure found by the background check is reported without
        // blocking the dialog.
        EXPECT_FALSE(m_helps[0].modal);
        EXPECT_TRUE(m_helps[0].detail.contains(c.path));
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(m_helps[0].detail.contains(c.reason)) << m_helps[0].detail.toStdString();
        }
        EXPECT_EQ(dialog->imgMain->Count(), 0);
        EXPECT_FALSE(dialog->imgMain->isHidden());
        EXPECT_TRUE(dialog->LoadingCaption().isEmpty());
        EXPECT_TRUE(Visible(*dialog, "btImport"));
        EXPECT_FALSE(Visible(*dialog, "btUseAsMTF"));
        EXPECT_FALSE(Visible(*dialog, "btUseAsHomogen"));
        EXPECT_TRUE(dialog->TargetFolder().isEmpty());
        EXPECT_TRUE(StagingFolders().isEmpty());
    }
}

TEST_F(VolumeImportDialogTest, DroppedFolderShowsItsAnonymisedSlicesUntilClosed)
{
    WriteSliceFolder(Source(QStringLiteral("series")), 5);
    auto dialog = MakeDialog();

    // The drag events only point to this object, so it has to live until both have been sent.
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(Source(QStringLiteral("series"))) });
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The drop may return before the import starts, and Finished would then succeed too early.
    // Waiting for a running check or a reported source also covers a check that is already over.
    ASSERT_TRUE(WaitFor([&] { return dialog->IsChecking() || !dialog->ReportedSource().isEmpty(); }));
    ASSERT_TRUE(Finished(*dialog));

    EXPECT_TRUE(m_helps.empty());
    // For a folder, the reported source is its first slice and not the folder itself.
    EXPECT_EQ(dialog->ReportedSource(), Source(QStringLiteral("series/IM01.dcm")));
    const QString target = dialog->TargetFolder();
    ASSERT_TRUE(target.startsWith(Work() + QStringLiteral("/dvt-")));
    ASSERT_EQ(dialog->imgMain->Count(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QString shown = dialog->imgMain->FileName(i);
        // The staged copies keep their names and their order, and the list shows them instead of
        // the source files.
        EXPECT_EQ(shown, target + QStringLiteral("/IM%1.dcm").arg(i + 1, 2, 10, QLatin1Char('0')));
        DicomTagList tags;
        const ApplicationThreadDecoderCheck::Allow direct; // the test's own look at the file
        ASSERT_TRUE(ImageLoader::ReadDicomHeader(shown, &tags).ok());
        // A removed name passes as well as a replaced one; only the original must be gone.
        EXPECT_NE(tags.GetTagText(0x0010, 0x0010), QStringLiteral("Muster^Max"));
    }
    EXPECT_TRUE(Visible(*dialog, "btImport"));
    EXPECT_TRUE(Visible(*dialog, "btUseAsMTF"));
    EXPECT_TRUE(Visible(*dialog, "btUseAsHomogen"));
    // Lets every thumbnail settle first, because closing deletes the files they are decoded from.
    ASSERT_TRUE(WaitFor([&] { return AllThumbnailsDone(*dialog->imgMain); }));

    // The staged copies go with the dialog; the source stays.
    dialog->close();
    // Checked without a wait: the folder has to be gone by the time close() returns.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(StagingFolders().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Source(QStringLiteral("series/IM03.dcm"))));
}

TEST_F(VolumeImportDialogTest, ImportButtonShowsFramesAndHandsSlicesToContrastAndHomogeneity)
{
    VolumeSpec spec;
    spec.frames = 8;
    spec.windowCenter = "2048";
    spec.windowWidth = "4096";
    // Stored values run from 400 to 3200, inside the window of 0 to 4096, so each frame gets a
    // gray of its own and can be recognised after the hand-over.
    spec.value = [](int, int, int frame) { return std::uint32_t(400 * (frame + 1)); };
    WriteVolume(Source(QStringLiteral("volume.dcm")), spec);
    // The answer the recording services give when the import button asks for a file.
    m_ui.filesToOpen = { Source(QStringLiteral("volume.dcm")) };
    auto dialog = MakeDialog();

    ClickMenu(*dialog, "btImport");
    EXPECT_EQ(m_ui.filters, QStringList({ QStringLiteral("Alle Dateien (*)") }));
    ASSERT_TRUE(Finished(*dialog));
    ASSERT_TRUE(m_helps.empty());
    // The frames are counted on a worker.
    ASSERT_TRUE(WaitFor([&] { return dialog->imgMain->Count() > 0; }));
    ASSERT_EQ(dialog->imgMain->Count(), 8);
    EXPECT_EQ(dialog->imgMain->Frame(7), 7);

    // With nothing selected yet, the button must only show a notice and queue no hand-over.
    ClickMenu(*dialog, "btUseAsMTF");
    EXPECT_EQ(m_ui.notices,
              QStringList({ QStringLiteral("Bitte klicken Sie erst auf die gewünschte Schicht, um sie auszuwählen.") }));
    EXPECT_FALSE(dialog->HandOverPending());

    // Reverses the windowing. Frame 3 stores 1600, shown as about 100; 100 * 4096 / 255 / 400 is
    // 4.02, rounded to 4, less one is 3. Neighbouring frames lie about 25 gray levels apart, so
    // rounding in the display does no harm. The -1 of an empty bitmap yields -1, which matches no
    // frame.
    const auto frameOf = [](int gray) { return int(std::lround(gray * 4096.0 / 255.0 / 400.0)) - 1; };
    // Two hand-overs in quick succession both arrive, in order.
    Select(*dialog, 3);
    ClickMenu(*dialog, "btUseAsMTF");
    // The selection moves on without waiting for the first hand-over, which must still deliver
    // frame 3 and not the newly selected one.
    Select(*dialog, 6);
    ClickMenu(*dialog, "btUseAsHomogen");
    ASSERT_TRUE(WaitFor([&] { return !dialog->HandOverPending(); }));

    ASSERT_EQ(m_handedOver.size(), 2u);
    EXPECT_TRUE(m_handedOver[0].contrast);
    EXPECT_EQ(frameOf(m_handedOver[0].gray), 3);
    EXPECT_FALSE(m_handedOver[1].contrast);
    EXPECT_EQ(frameOf(m_handedOver[1].gray), 6);
    for (const HandedOver& h : m_handedOver) {
        EXPECT_EQ(h.width, 16);
        EXPECT_TRUE(h.hasTags);
        EXPECT_TRUE(h.frames.isEmpty()); // one frame of its own
    }
    EXPECT_TRUE(m_helps.empty());
}

TEST_F(VolumeImportDialogTest, ClosingOrReimportingDuringACheckStopsItAndWaits)
{
    WriteSliceFolder(Source(QStringLiteral("first")), 3);
    VolumeSpec second;
    second.frames = 4;
    WriteVolume(Source(QStringLiteral("second.dcm")), second);

    // The four ways to leave the dialog must clean up everything; SecondImport must drop the first
    // check and still complete its own.
    enum class Way { Close, Reject, CancelButton, Destroy, SecondImport };
    for (Way way : { Way::Close, Way::Reject, Way::CancelButton, Way::Destroy, Way::SecondImport }) {
        SCOPED_TRACE(int(way));
        m_helps.clear();
        // Without this reset, HoldFirstCheck would hold nothing from the second round on.
        m_checksPrepared = 0;
        auto dialog = MakeDialog();
        HoldFirstCheck(*dialog);
        ASSERT_EQ(dialog->ImportDVTFile(Source(QStringLiteral("first"))), 1);
        // The test steps the caption itself: the dialog's own timer would
        // move it on as well whenever the wait below lasts half a second.
        EXPECT_TRUE(dialog->ThreadPaintTimer->isActive());
        dialog->ThreadPaintTimer->stop();
        // Ensures that the check is really inside its copy, with its staging folder created,
        // before the dialog is left.
        ASSERT_TRUE(WaitFor([&] { return m_holding.load(); }));
        ASSERT_EQ(StagingFolders().size(), 1);

        // The caption animates while the check runs (its own timer may have
        // ticked already while the check reached the hold: count on from there).
        ASSERT_TRUE(dialog->LoadingCaption().startsWith(kLoading));
        int dots = int(dialog->LoadingCaption().size() - kLoading.size());
        // Four steps run through the whole cycle from any start: one dot goes to two, three, none
        // and back to one.
        for (int step = 0; step < 4; ++step) {
            dots = (dots + 1) % 4;
            dialog->ThreadPaintTimerTimer();
            EXPECT_EQ(dialog->LoadingCaption(), kLoading + QString(dots, QLatin1Char('.')));
        }

        switch (way) {
        case Way::Close:
            dialog->close();
            break;
        case Way::Reject:
            dialog->reject();
            break;
        case Way::CancelButton: {
            // "Abbrechen" stays at the menu's foot while the import buttons hide.
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Datensatz Import"));
            EXPECT_EQ(dialog->CancelButton.Caption, QStringLiteral("Abbrechen"));
            const HalfOpenRect r = dialog->CancelButton.Rect;
            // The rectangle's bottom is exclusive, so it may equal the menu's height.
            ASSERT_LT(r.bottom, dialog->pbMenu->height() + 1);
            MouseUp(dialog->pbMenu, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
            break;
        }
        case Way::Destroy:
            // Leaves the pointer null, which is why the later checks ask for the dialog first.
            dialog.reset();
            break;
        case Way::SecondImport:
            // Must stop the held first check itself before starting; the new one is not held.
            ASSERT_EQ(dialog->ImportDVTFile(Source(QStringLiteral("second.dcm"))), 1);
            break;
        }
        // Stopped and awaited before the call returned.
        EXPECT_FALSE(m_holding.load());
        if (way == Way::SecondImport) {
            ASSERT_TRUE(Finished(*dialog));
            EXPECT_EQ(dialog->ReportedSource(), Source(QStringLiteral("second.dcm")));
            EXPECT_TRUE(WaitFor([&] { return dialog->imgMain->Count() > 0; }));
            // Four frames against the three slices of the first folder show that the list belongs
            // to the second import.
            EXPECT_EQ(dialog->imgMain->Count(), 4);
            // Only the second import's copies remain; the folder of the stopped check is gone.
            EXPECT_EQ(StagingFolders().size(), 1);
            EXPECT_TRUE(m_helps.empty());
            // The remaining expectations demand an empty dialog and no staging folder, which a
            // completed import does not meet.
            continue;
        }
        if (dialog) {
            EXPECT_FALSE(dialog->IsChecking());
            EXPECT_TRUE(dialog->LoadingCaption().isEmpty());
        }
        // The stopped check's completion reaches nobody and leaves nothing.
        QApplication::processEvents();
        EXPECT_TRUE(m_helps.empty());
        EXPECT_TRUE(StagingFolders().isEmpty());
        if (dialog) {
            EXPECT_EQ(dialog->imgMain->Count(), 0);
        }
    }
}

} // namespace
