/*
 * Drives the patient image page for 3D volumes from outside: it imports small generated DICOM
 * volumes and checks the page's fields, the stored volume folder, the JSON side file, the help
 * topics and the recorded questions. Tests on the shared fixture bind a fresh page to an item of a
 * test device. An import runs as a background check, so a test either waits for it through Import
 * or calls ImportFile alone to act while it is running. Failure tests first build a good stored
 * state, provoke the error and then compare fields and files with that state. Layout tests resize
 * the page, process events and read widget geometry.
 */
#include "Patient3DSupport.h"

#include "tests/model/TestModelFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/wizard/WizardTestSupport.h"

#include "foundation/core/BackgroundTask.h"
#include <QThread>
#include <QCoreApplication>
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/dialogs/TfmBRQScreenShot.h"
#include "imaging/view/ImageView.h"
#include "imaging/view/ThumbList.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestPatientImageClass.h"
#include "model/TBRQTestPatientImagesClass.h"
#include "wizard/PaintBox.h"
#include "wizard/TfmDosisCalc.h"
#include "wizard/TfrmPatientImageTest3D.h"
#include "wizard/StoredFileRemoval.h"
#include "foundation/platform/StagingArea.h"
#include "foundation/platform/StoredPair.h"
#include "wizard/VolumeImportJob.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace patient3d;
using namespace testmodel;
using namespace wizardtest;

namespace {

// A multi-frame volume's frames are counted on a worker.
void WaitForThumbnails(const ThumbList& list)
{
    // Gives up after 4000 rounds without failing by itself, so the caller's own check of Count is
    // what reports a timeout. Events are processed in each round because the worker's result
    // reaches the list through the event loop. The wait ends at the first non-zero count, not at
    // an expected one.
    for (int i = 0; i < 4000 && list.Count() == 0; ++i) {
        BackgroundTask::WaitForWork();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Each test gets its own device, fake clock and recorder for questions. A test usually makes its
// page with MakePage, imports with Import and then looks at the disk through VolumeFolder,
// SideFile and WorkEntries.
class Patient3DPage : public TestModelFixture {
protected:
    void SetUp() override
    {
        TestModelFixture::SetUp();
        m_device = MakeDevice(kKeyDVT);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // use the device and its first patient item without checking them again.
        ASSERT_NE(m_device, nullptr);
        ASSERT_NE(Item(ttPatient1), nullptr);
    }

    // Gives null when the device has no test of this type or the test is of another class. SetUp
    // checks this for ttPatient1 only.
    TBRQTestPatientImageClass* Item(int type) const
    {
        return dynamic_cast<TBRQTestPatientImageClass*>(m_device->FindTestByType(type));
    }

    // The page gets its size before the item is bound, so tests start from the same 1200 by 900
    // layout. The item stays with the device; the caller owns only the page.
    std::unique_ptr<TfrmPatientImageTest3D> MakePage(int type = ttPatient1)
    {
        auto page = std::make_unique<TfrmPatientImageTest3D>(nullptr);
        page->resize(1200, 900);
        page->BindTest(Item(type));
        return page;
    }

    QString Source() const { return m_dir.path() + QStringLiteral("/source"); }
    QString Stored(TfrmPatientImageTest3D& page) const { return page.StoredFilePath(); }
    // The volume lies in a folder named like the stored file without its extension. The path comes
    // from the page's present binding, so it has to be asked again after binding another item.
    QString VolumeFolder(TfrmPatientImageTest3D& page) const
    {
        return TBRQTestClass::WithoutExtension(page.StoredFilePath());
    }
    QString SideFile(TfrmPatientImageTest3D& page) const { return TBRQTestClass::SidecarPath(page.StoredFilePath()); }
    // A missing work folder gives an empty list too, so comparing with an empty list means that
    // nothing was left behind, whether or not the folder was ever created.
    QStringList WorkEntries() const
    {
        return QDir(m_dataDir + QStringLiteral("/work")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    // True means that the check was started and has ended, not that the volume was accepted. A
    // file with the wrong modality also gives true; its failure shows in HelpTitle.
    static bool Import(TfrmPatientImageTest3D& page, const QString& path)
    {
        if (!page.ImportFile(path))
            return false;
        return WaitFor([&] { return !page.IsChecking(); });
    }

    // A hidden help window counts as no help. Tests that go through several failures hide it after
    // each one, so that an old title cannot satisfy the next comparison.
    static QString HelpTitle(TfrmPatientImageTest3D& page)
    {
        auto* help = page.findChild<TfmBRQErrorHelp*>();
        return help && help->isVisible() ? help->Title() : QString();
    }

    // Names come in bar order, so comparing two lists also notices a changed order.
    static QStringList VisibleButtons(TfrmPatientImageTest3D& page)
    {
        QStringList names;
        for (const auto& button : page.ButtonBar.Buttons)
            if (button.Visible)
                names << button.Name;
        return names;
    }

    // Gives the fourth file of the series, so importing it also shows that the other slices are
    // found from one in the middle. If writing gave fewer files, value(3) is an empty string and
    // the import that follows fails.
    QString EightSlices() { return WriteEightSlices(Source() + QStringLiteral("/series")).value(3); }

    // Keeps the time fixed for the whole test, so that nothing compared with today depends on the
    // day of the run.
    ScopedFakeClock m_clock { EncodeDateTime(2024, 1, 20, 10, 0, 0) };
    // Collects questions and notices in place of real message boxes. The answer a test sets stays
    // in force until the test sets another, and the lists keep growing through the test.
    RecordingUiServices m_ui;
    TBRQTestDeviceClass* m_device = nullptr;
};

// The kind chooses which source is written and is also the suffix of the test's name, so it may
// hold only letters, digits and underscores.
struct ImportCase {
    const char* kind;
    int thumbnails;
};

class Patient3DImports : public Patient3DPage, public ::testing::WithParamInterface<ImportCase> {};

// The four ways of naming a volume must lead to the same field values, since the written slices
// share their data; only the number of thumbnails differs. The source path stays empty when
// writing the files failed, which the first assertion catches before a page is made.
TEST_P(Patient3DImports, FillTheFieldsAndStoreAnonymisedCopies)
{
    const QString kind = QString::fromLatin1(GetParam().kind);
    QString source;
    if (kind == QLatin1String("slice"))
        source = EightSlices();
    else if (kind == QLatin1String("folder"))
        source = WriteEightSlices(Source() + QStringLiteral("/series")).isEmpty() ? QString()
                                                                                  : Source() + QStringLiteral("/series");
    else if (kind == QLatin1String("multiframe"))
        source = WriteMultiFrame(Source() + QStringLiteral("/MF.dcm")) ? Source() + QStringLiteral("/MF.dcm") : QString();
    else
        source = WriteDicomDirMedium(Source() + QStringLiteral("/medium"));
    ASSERT_FALSE(source.isEmpty());

    auto page = MakePage();
    ASSERT_TRUE(Import(*page, source));
    EXPECT_EQ(HelpTitle(*page), QString());
    EXPECT_EQ(page->edVolumeX->text(), QStringLiteral("48")); // columns
    EXPECT_EQ(page->edVolumeY->text(), QStringLiteral("80")); // rows
    // The file gives the dose area product in dGy·cm² and the field shows mGy·cm², so the value is
    // multiplied by 100: 12.5 becomes 1250.
    EXPECT_EQ(page->edDosis->text(), QStringLiteral("1250"));  // 12.5 dGy·cm²
    EXPECT_EQ(page->edIndikation->text(), QStringLiteral("Verdacht auf Zyste"));
    EXPECT_EQ(page->edPatID->text(), QStringLiteral("4711"));
    // The name is replaced while the patient number above is kept, so the page can still be
    // matched to the patient record.
    EXPECT_EQ(page->edPatientname->text(), QStringLiteral("Anonymous"));
    EXPECT_EQ(page->edDateTime->text(), QStringLiteral("02.01.2024"));
    EXPECT_TRUE(page->IsModified());
    WaitForThumbnails(*page->imgPreview3D);
    EXPECT_EQ(page->imgPreview3D->Count(), GetParam().thumbnails);
    // The list must show the stored copies, not the files at the source, which may be on a medium
    // that is removed later.
    EXPECT_TRUE(page->imgPreview3D->FileName(0).startsWith(VolumeFolder(*page) + QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo::exists(VolumeFolder(*page) + QStringLiteral("/thumb.tmb")));
    EXPECT_EQ(FilesHoldingTheName(m_dataDir), QStringList());
    EXPECT_EQ(WorkEntries(), QStringList());
    // The side file holds the new values before any commit.
    const std::optional<SidecarJson::Content> side = SidecarJson::Read(SideFile(*page));
    // Stops here when the side file cannot be read, because the lines below dereference the
    // optional.
    ASSERT_TRUE(side.has_value());
    EXPECT_EQ(side->dosis, QStringLiteral("1250"));
    EXPECT_EQ(side->volumeX, QStringLiteral("48"));
    EXPECT_EQ(side->volumeY, QStringLiteral("80"));
    EXPECT_EQ(side->nachname, QStringLiteral("Anonymous"));
    EXPECT_FALSE(side->importsourcefilename.isEmpty());
    EXPECT_FALSE(side->missing);
}

// One thumbnail stands for one slice file or one frame: the series has 8 files, while the
// multi-frame volume is a single file with 5 frames. The last argument turns the kind into the
// readable end of the test name.
INSTANTIATE_TEST_SUITE_P(Kinds, Patient3DImports,
                         ::testing::Values(ImportCase { "slice", 8 }, ImportCase { "multiframe", 5 },
                                           ImportCase { "dicomdir", 8 }, ImportCase { "folder", 8 }),
                         [](const auto& info) { return std::string(info.param.kind); });

// Builds a stored volume with a typed note, then lets imports fail in different ways. Field
// values, side file bytes and the list of volume files are compared with the state before, so even
// a partly applied import would show.
TEST_F(Patient3DPage, FailuresLeaveTheOldVolumeSideFileAndPage)
{
    auto page = MakePage();
    ASSERT_TRUE(Import(*page, EightSlices()));
    page->edNotiz->setText(QStringLiteral("typed"));
    // Writes the typed note into the side file before its bytes are taken. WriteSidecarJson gives
    // 1 on success.
    ASSERT_EQ(page->WriteSidecarJson(), 1);
    const QByteArray side = ReadBytes(SideFile(*page));
    const QStringList volume = QDir(VolumeFolder(*page)).entryList(QDir::Files, QDir::Name);

    // The name ends in .dcm, so the path is accepted and the check starts; only the content makes
    // it fail.
    QFile text(Source() + QStringLiteral("/plain.dcm"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no DICOM here");
    text.close();
    DicomVolumeFixtures::Slice other = VolumeSlice(1);
    // A readable DICOM file whose modality alone makes it unsuitable, which separates topic 8 from
    // the unreadable file's topic 6.
    other.modality = QStringLiteral("OT");
    ASSERT_TRUE(DicomVolumeFixtures::WriteSlice(Source() + QStringLiteral("/ot/OT1"), other));
    ASSERT_TRUE(QDir().mkpath(Source() + QStringLiteral("/empty")));
    // The directory file lists a patient and no images, so it can be read but leads to no volume.
    ASSERT_TRUE(DicomVolumeFixtures::WriteDicomDir(Source() + QStringLiteral("/empty/DICOMDIR"),
                                                   { DicomVolumeFixtures::Patient(QStringLiteral("X")) }));
    const struct {
        QString source;
        int topic;
    } imports[] = {
        { Source() + QStringLiteral("/plain.dcm"), 6 },
        { Source() + QStringLiteral("/ot/OT1"), 8 },
        { Source() + QStringLiteral("/empty/DICOMDIR"), 11 },
    };
    for (const auto& c : imports) {
        // Import gives true for these sources as well, since each check starts and ends; the
        // result is read from the help topic.
        ASSERT_TRUE(Import(*page, c.source)) << c.source.toStdString();
        EXPECT_EQ(HelpTitle(*page), TfmBRQErrorHelp::TopicTitle(c.topic)) << c.source.toStdString();
        EXPECT_EQ(ReadBytes(SideFile(*page)), side);
        EXPECT_EQ(QDir(VolumeFolder(*page)).entryList(QDir::Files, QDir::Name), volume);
        EXPECT_EQ(page->edDosis->text(), QStringLiteral("1250"));
        EXPECT_EQ(page->edNotiz->text(), QStringLiteral("typed"));
        EXPECT_EQ(WorkEntries(), QStringList());
        page->GetErrorHelp()->hide();
    }
    // The other results give their topics the same way.
    const struct {
        // For the negative results the topic is 5 minus the result: -1 gives 6, -3 gives 8 and -6
        // gives 11. A result of 0 shares topic 6 with -1.
        int result;
        int topic;
    } results[] = { { -1, 6 }, { -2, 7 }, { -3, 8 }, { -4, 9 }, { -5, 10 }, { -6, 11 }, { 0, 6 } };
    for (const auto& r : results) {
        // The handler is called directly, so results that are hard to provoke with real files are
        // covered without a running job.
        page->OnVolumeChecked(r.result);
        EXPECT_EQ(HelpTitle(*page), TfmBRQErrorHelp::TopicTitle(r.topic)) << r.result;
        EXPECT_EQ(ReadBytes(SideFile(*page)), side);
        page->GetErrorHelp()->hide();
    }
    // A text file is no volume at all: topic 5, nothing starts.
    EXPECT_FALSE(page->ImportFile(Source() + QStringLiteral("/notes.txt")));
    EXPECT_EQ(HelpTitle(*page), TfmBRQErrorHelp::TopicTitle(5));
    EXPECT_FALSE(page->IsChecking());
}

// The volume and its side file are stored as a pair or not at all. The second volume is a good one
// and fails only when it is to be stored, so fields, source name, loaded tags and files must all
// still belong to the first.
TEST_F(Patient3DPage, AVolumeThatCannotLandWithItsSideFileLeavesThePageAsItWas)
{
    auto page = MakePage();
    ASSERT_TRUE(Import(*page, EightSlices()));
    // The typed values differ from those of both volumes, so neither a reload of the old volume
    // nor a takeover of the new one could go unnoticed.
    page->edDosis->setText(QStringLiteral("99"));
    page->edNotiz->setText(QStringLiteral("typed"));
    page->edPatID->setText(QStringLiteral("A-1"));
    const QString source = page->SourceFileName;
    const QString date = page->edDateTime->text();
    const QStringList volume = QDir(VolumeFolder(*page)).entryList(QDir::Files, QDir::Name);
    // A folder where the side file belongs: the pair cannot land.
    ASSERT_TRUE(QFile::remove(SideFile(*page)));
    ASSERT_TRUE(QDir().mkpath(SideFile(*page)));

    QStringList other;
    // The second volume differs in patient number, study date, dose and file count. Its dose of 30
    // would show as 3000 in the field, against the typed 99.
    for (int i = 1; i <= 4; ++i) {
        DicomVolumeFixtures::Slice slice = VolumeSlice(i);
        slice.patientId = QStringLiteral("0815");
        slice.studyDate = QStringLiteral("20240115");
        slice.doseAreaProduct = QStringLiteral("30");
        const QString path = Source() + QStringLiteral("/other/IM%1").arg(i);
        ASSERT_TRUE(DicomVolumeFixtures::WriteSlice(path, slice));
        other << path;
    }
    ASSERT_TRUE(Import(*page, other.first()));
    // The failed storing shows the same topic as result -4 of the check.
    EXPECT_EQ(HelpTitle(*page), TfmBRQErrorHelp::TopicTitle(9));
    EXPECT_EQ(page->edDosis->text(), QStringLiteral("99"));
    EXPECT_EQ(page->edNotiz->text(), QStringLiteral("typed"));
    EXPECT_EQ(page->edPatID->text(), QStringLiteral("A-1"));
    EXPECT_EQ(page->edDateTime->text(), date);
    EXPECT_EQ(page->SourceFileName, source);
    // Reads the patient number from the loaded image, not from the edit: the image still has 4711
    // although the field shows the typed A-1.
    EXPECT_EQ(page->GetDicomTag(0x0010, 0x0020, QString()), QStringLiteral("4711"));
    EXPECT_EQ(QDir(VolumeFolder(*page)).entryList(QDir::Files, QDir::Name), volume);
    // The folder blocking the path must survive as well; a failed import does not clear away what
    // it finds there.
    EXPECT_TRUE(QFileInfo(SideFile(*page)).isDir());
    EXPECT_EQ(WorkEntries(), QStringList());
}

// Plays a deletion that is interrupted between its two steps and the recovery at the next start.
// The half-done state is checked first, so the recovery is known to have had something to finish.
TEST_F(Patient3DPage, ADeleteCutShortByACrashIsCompletedAtStartUp)
{
    auto page = MakePage();
    ASSERT_TRUE(Import(*page, EightSlices()));
    const QString folder = VolumeFolder(*page);
    const QString side = SideFile(*page);
    ASSERT_TRUE(QFileInfo::exists(side));
    // The crash comes after the volume left the device folder, before its side file went.
    StoredPair::SetBetweenStepsHook([] { throw std::runtime_error("killed"); });
    EXPECT_THROW(page->DeleteItem(), std::runtime_error);
    // The hook is shared by all pairs and would throw again in the recovery below or in a later
    // test if it stayed set.
    StoredPair::SetBetweenStepsHook(nullptr);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(side));

    // The pair is recovered before the two clean-up calls, in the order of a start. Recovery goes
    // forward, not back: the side file is deleted to match the volume that is already gone.
    StoredPair::Recover();
    StagingArea::RemoveLeftovers();
    VolumeImportJob::RemoveLeftovers();
    EXPECT_FALSE(QFileInfo::exists(side));
    EXPECT_EQ(WorkEntries(), QStringList());
}

// Only the source folder exists on disk; the paths under /x are judged by their names. Upper and
// lower case make no difference, as scan.DIC, volume.VTF and DicomDir show, and a name without an
// extension is accepted because DICOM files often have none.
TEST_F(Patient3DPage, AcceptedPaths)
{
    ASSERT_TRUE(QDir().mkpath(Source()));
    const struct {
        QString path;
        bool accepted;
    } cases[] = {
        { Source(), true },
        { QStringLiteral("/x/IM1.dcm"), true },
        { QStringLiteral("/x/IM1"), true },
        { QStringLiteral("/x/scan.DIC"), true },
        { QStringLiteral("/x/volume.xtf"), true },
        { QStringLiteral("/x/volume.VTF"), true },
        { QStringLiteral("/x/DicomDir"), true },
        { QStringLiteral("/x/notes.txt"), false },
        { QStringLiteral("/x/photo.png"), false },
        { QString(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TfrmPatientImageTest3D::IsAcceptedVolumePath(c.path), c.accepted) << c.path.toStdString();

    auto page = MakePage();
    EXPECT_EQ(page->FileFilter, QStringLiteral("Alle Dateien (*);;DICOM (*.dcm)"));
    // A refused path gives one notice to the user and starts no check.
    page->AcceptFiles({ QStringLiteral("/x/notes.txt") });
    EXPECT_EQ(m_ui.notices.size(), 1);
    EXPECT_FALSE(page->IsChecking());
}

// Goes through the ways to stop a check on one and the same page, so each round also proves that
// the stop before it left the page ready for another import.
TEST_F(Patient3DPage, CancelStopsWithoutHelpAndRestoresTheBar)
{
    const QString slice = EightSlices();
    auto page = MakePage();
    const QStringList before = VisibleButtons(*page);

    // Cancel button, Esc, a mode switch and read-only each stop a running check.
    const std::function<void(TfrmPatientImageTest3D&)> stops[] = {
        [](TfrmPatientImageTest3D& p) { p.btCancelImport.OnClick(p.pbCancelImport); },
        [](TfrmPatientImageTest3D& p) {
            // sendEvent delivers the key at once and does not take ownership, so the event can
            // live on the stack and its effect can be checked directly afterwards.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&p, &escape);
        },
        [](TfrmPatientImageTest3D& p) { p.CancelImport(); },
    };
    for (const auto& stop : stops) {
        // ImportFile is used without waiting. No events are processed before the stop, so the
        // check cannot finish first and the page is still in its checking state.
        ASSERT_TRUE(page->ImportFile(slice));
        EXPECT_TRUE(page->IsChecking());
        // The page is never shown in this test, so isVisible would be false for all its children;
        // isVisibleTo asks whether the widget would appear together with the page.
        EXPECT_TRUE(page->pbVolumeProgress->isVisibleTo(page.get()));
        EXPECT_TRUE(page->pbCancelImport->isVisibleTo(page.get()));
        EXPECT_EQ(VisibleButtons(*page), QStringList());
        EXPECT_TRUE(page->PlaceholderText.startsWith(QStringLiteral("Daten werden geladen")));
        stop(*page);
        EXPECT_FALSE(page->IsChecking());
        EXPECT_FALSE(page->ImportJob()->IsRunning());
        EXPECT_EQ(VisibleButtons(*page), before);
        EXPECT_FALSE(page->pbVolumeProgress->isVisibleTo(page.get()));
        EXPECT_TRUE(page->PlaceholderText.isEmpty());
        // Gives a result that the stopped job may already have queued the chance to arrive; it
        // must neither open the help nor fill the fields.
        QCoreApplication::processEvents();
        EXPECT_EQ(HelpTitle(*page), QString());
        // There was no volume before, so a cancelled import must not leave a folder either.
        EXPECT_FALSE(QFileInfo::exists(VolumeFolder(*page)));
        EXPECT_EQ(WorkEntries(), QStringList());
        EXPECT_EQ(page->edDosis->text(), QString());
    }

    // Read-only during a check: stopped, and read-only applies again afterwards.
    ASSERT_TRUE(page->ImportFile(slice));
    // The check hides the buttons and read-only changes the bar too. Ending the check must bring
    // back the read-only bar, not the one from before the import.
    page->SetReadOnly(true);
    ASSERT_TRUE(WaitFor([&] { return !page->IsChecking(); }));
    EXPECT_FALSE(page->ImportJob()->IsRunning());
    EXPECT_TRUE(page->IsReadOnly());
    const QStringList readOnly = VisibleButtons(*page);
    page->SetReadOnly(false);
    EXPECT_EQ(VisibleButtons(*page), before);
    // Guards the comparison above: if read-only had no effect on the bar, equal lists would prove
    // nothing.
    EXPECT_FALSE(readOnly == before);
}

// A second import started during the first replaces it. Dose, thumbnails and stored files must
// come from the second alone, with nothing of the first mixed in.
TEST_F(Patient3DPage, OnlyTheSecondImportCounts)
{
    const QString first = EightSlices();
    // One file with 3 frames and its own series number, so it cannot be taken for part of the
    // first series. The dose of 2 shows as 200, clearly apart from the first volume's 1250.
    DicomVolumeFixtures::Slice mf = VolumeSlice(1);
    mf.frames = 3;
    mf.doseAreaProduct = QStringLiteral("2");
    mf.seriesUid = QStringLiteral("1.2.276.0.7230010.3.1.3.99");
    ASSERT_TRUE(DicomVolumeFixtures::WriteSlice(Source() + QStringLiteral("/second/MF.dcm"), mf));
    auto page = MakePage();
    ASSERT_TRUE(page->ImportFile(first));
    ASSERT_TRUE(Import(*page, Source() + QStringLiteral("/second/MF.dcm")));
    // Leaves time for a late result of the first import and delivers it, so that it would
    // overwrite the fields before they are checked.
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->edDosis->text(), QStringLiteral("200"));
    WaitForThumbnails(*page->imgPreview3D);
    EXPECT_EQ(page->imgPreview3D->Count(), 3);
    EXPECT_EQ(QDir(VolumeFolder(*page)).entryList(QDir::Files, QDir::Name),
              (QStringList { QStringLiteral("MF.dcm"), QStringLiteral("thumb.tmb") }));
}

// Follows the screenshots through a re-import, which keeps them, and a switch to missing-image
// mode during a check, which deletes them together with the volume.
TEST_F(Patient3DPage, ModeSwitchMidCheckAndDeleteItem)
{
    const QString slice = EightSlices();
    auto page = MakePage();
    ASSERT_TRUE(Import(*page, slice));
    // Screenshots beside the volume survive a re-import and go with a deletion.
    const QStringList shots = page->ScreenshotFiles();
    // One possible screenshot for each of the six indications. The paths are given whether or not
    // the files exist, so the test writes them itself.
    ASSERT_EQ(shots.size(), 6);
    for (const QString& shot : shots) {
        QFile file(shot);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("shot");
    }
    ASSERT_TRUE(Import(*page, slice));
    for (const QString& shot : shots)
        EXPECT_TRUE(QFileInfo::exists(shot)) << shot.toStdString();

    // Starts a check and leaves it running, so the mode switch has to stop the import and delete
    // the stored volume in one go.
    ASSERT_TRUE(page->ImportFile(slice));
    page->SetMissingImageMode(true, false);
    EXPECT_FALSE(page->IsChecking());
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(VolumeFolder(*page)));
    EXPECT_EQ(WorkEntries(), QStringList());
    for (const QString& shot : shots)
        EXPECT_FALSE(QFileInfo::exists(shot)) << shot.toStdString();
    EXPECT_EQ(page->imgPreview3D->Count(), 0);
    // The side file is not deleted here: it stays to record that the images are missing, with dose
    // and volume size emptied.
    const std::optional<SidecarJson::Content> side = SidecarJson::Read(SideFile(*page));
    ASSERT_TRUE(side.has_value());
    EXPECT_TRUE(side->missing);
    EXPECT_EQ(side->dosis, QString());
    EXPECT_EQ(side->volumeX, QString());
    // The state for a missing-image page without a reason; MissingModeCommit shows it turn to 1
    // once a reason is entered.
    EXPECT_EQ(page->Validate(), 23);
    EXPECT_EQ(m_ui.questions, QStringList());
}

// Tests run as root: the stand-in refuses what a read-only folder would.
TEST_F(Patient3DPage, DeleteThatLeavesAVolumeOrScreenshotChangesNothing)
{
    auto page = MakePage();
    ASSERT_TRUE(Import(*page, EightSlices()));
    page->edDosis->setText(QStringLiteral("400"));
    m_ui.answer = QMessageBox::Cancel; // stored as it is, open checks or not
    // Stores the changed dose, so page and side file agree and the page starts unmodified. Any
    // later difference then comes from the refused deletion.
    page->Commit(false);
    ASSERT_FALSE(page->IsModified());
    const QString volume = VolumeFolder(*page);
    const QStringList shots = page->ScreenshotFiles();
    ASSERT_FALSE(shots.isEmpty());
    ASSERT_TRUE(WriteBytes(shots.first(), "shot"));
    const QByteArray side = ReadBytes(SideFile(*page));
    const QStringList slices = QDir(volume).entryList(QDir::Files, QDir::Name);
    const int count = page->imgPreview3D->Count();
    // With no thumbnails at the start, an unchanged count would prove nothing.
    ASSERT_GT(count, 0);

    // Each case names one path whose removal is refused and the action that tries to delete it.
    // The screenshot case shows that a single refused file is enough to keep the whole volume.
    struct Case {
        const char* name;
        QString refused;
        std::function<void(TfrmPatientImageTest3D&)> act;
    };
    const Case cases[] = {
        {"volume folder", volume, [](TfrmPatientImageTest3D& p) { p.DeleteItem(); }},
        {"screenshot", shots.first(), [](TfrmPatientImageTest3D& p) { p.DeleteItem(); }},
        {"missing-image mode", volume, [](TfrmPatientImageTest3D& p) { p.SetMissingImageMode(true, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the screenshot anew, so each case starts from the same files whatever the one
        // before it did.
        ASSERT_TRUE(WriteBytes(shots.first(), "shot"));
        const QString refused = c.refused;
        // The lambda holds its own copy of the path. The refusal applies to the whole process, so
        // it is lifted straight after the action and cannot disturb later removals.
        SetStoredRemovalRefusalForTesting([refused](const QString& path) { return path == refused; });
        c.act(*page);
        SetStoredRemovalRefusalForTesting({});
        EXPECT_EQ(HelpTitle(*page), TfmBRQErrorHelp::TopicTitle(3));
        // The message must name the very path that could not be removed, so that the user knows
        // what to look for.
        EXPECT_TRUE(page->findChild<TfmBRQErrorHelp*>()->Detail().contains(refused));
        page->findChild<TfmBRQErrorHelp*>()->hide();
        EXPECT_EQ(QDir(volume).entryList(QDir::Files, QDir::Name), slices);
        // Volume, screenshots and side files go as one: all of them stay.
        EXPECT_EQ(ReadBytes(shots.first()), QByteArray("shot"));
        EXPECT_EQ(ReadBytes(SideFile(*page)), side);
        EXPECT_EQ(page->imgPreview3D->Count(), count);
        EXPECT_EQ(page->edDosis->text(), QStringLiteral("400"));
        EXPECT_FALSE(page->IsMissingImageMode());
        EXPECT_FALSE(page->IsModified());
    }
}

TEST_F(Patient3DPage, RebindShowsTheStoredValues)
{
    {
        // The first page lives only in this block. Once it is destroyed, the second page can get
        // its values only from the stored files.
        auto page = MakePage();
        ASSERT_TRUE(Import(*page, EightSlices()));
        page->edGebTag->setText(QStringLiteral("17.05.1970"));
        page->edChiruArt->setText(QStringLiteral("Extraktion"));
        // Text set by code does not count as typed, so the handler is called directly to check the
        // row that belongs to this field.
        page->edVolumeXKeyUp(page->edChiruArt);
        page->edNotiz->setText(QStringLiteral("Begründung"));
        ASSERT_EQ(page->WriteSidecarJson(), 1);
    }
    auto page = MakePage();
    // Binding may return while the stored volume is still being loaded, so the fields and
    // thumbnails are compared only after that.
    WaitFor([&] { return !page->IsLoading(); });
    EXPECT_EQ(page->edDosis->text(), QStringLiteral("1250"));
    EXPECT_EQ(page->edVolumeX->text(), QStringLiteral("48"));
    EXPECT_EQ(page->edVolumeY->text(), QStringLiteral("80"));
    EXPECT_EQ(page->edPatID->text(), QStringLiteral("4711"));
    EXPECT_EQ(page->edGebTag->text(), QStringLiteral("17.05.1970"));
    EXPECT_EQ(page->edChiruArt->text(), QStringLiteral("Extraktion"));
    EXPECT_EQ(page->edIndikation->text(), QStringLiteral("Verdacht auf Zyste"));
    EXPECT_EQ(page->edNotiz->text(), QStringLiteral("Begründung"));
    EXPECT_EQ(page->edDateTime->text(), QStringLiteral("02.01.2024"));
    EXPECT_TRUE(page->FindCheckBox(QStringLiteral("cbChiru"))->Checked);
    EXPECT_FALSE(page->FindCheckBox(QStringLiteral("cbWachstum"))->Checked);
    EXPECT_EQ(page->imgPreview3D->Count(), 8);
    // Filling the fields from the store must not count as a change, or merely opening an item
    // would ask to be saved.
    EXPECT_FALSE(page->IsModified());
    // The note lifts the dose limit; the kind of surgery without its regio does not pass.
    EXPECT_EQ(page->Validate(), 27);
    EXPECT_EQ(m_ui.questions, QStringList());
}

TEST_F(Patient3DPage, TypingChecksTheRowsAndMarksModifiedWithoutQuestions)
{
    auto page = MakePage();
    page->show();
    EXPECT_FALSE(page->IsModified());
    // Typed text arrives through textEdited: the kind of surgery alone checks its row.
    page->edChiruArt->insert(QStringLiteral("Extraktion"));
    EXPECT_TRUE(page->FindCheckBox(QStringLiteral("cbChiru"))->Checked);
    EXPECT_TRUE(page->IsModified());
    // The row follows the text both ways: with the field emptied and the handler run, its check
    // mark goes again.
    page->edChiruArt->clear();
    page->edChiruArt->insert(QString());
    page->edVolumeXKeyUp(page->edChiruArt);
    EXPECT_FALSE(page->FindCheckBox(QStringLiteral("cbChiru"))->Checked);

    // Tab moves on without a change; a mouse paste is a change.
    page->SetModified(false);
    page->edDosis->setFocus();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(page->edDosis, &tab);
    EXPECT_FALSE(page->IsModified());
    QApplication::clipboard()->setText(QStringLiteral("750,5"));
    page->edDosis->paste();
    EXPECT_EQ(page->edDosis->text(), QStringLiteral("750,5"));
    EXPECT_TRUE(page->IsModified());

    // Painting and validating ask nothing, not even for an invalid dose.
    page->edDosis->setText(QStringLiteral("abc"));
    // Renders the page into a pixmap, which runs the painting code at once.
    page->grab();
    page->Validate();
    EXPECT_EQ(m_ui.questions, QStringList());
    EXPECT_EQ(m_ui.notices, QStringList());
}

// A tile converts the number in the dose field, writes it back and closes the window; the page
// must then count as modified and be judged by the new dose.
TEST_F(Patient3DPage, CalculatorTilesFillTheFieldAndRefreshTheState)
{
    auto page = MakePage();
    ASSERT_TRUE(Import(*page, EightSlices()));
    page->edGebTag->setText(QStringLiteral("17.05.1970"));
    // QRect::right is the last pixel inside the field, so 1 is added to reach its edge before the
    // gap of 6 pixels. A field from 100 to 199 puts the button at 206.
    EXPECT_EQ(page->pbCalc->geometry().left(), page->edDosis->geometry().right() + 1 + 6);
    EXPECT_FALSE(page->pbCalc->isHidden());

    // Starting from 1250, the Micro tile divides by 1000 to 1.25 and the Zenti tile multiplies by
    // 10 to 12500. The locale decides between comma and point. Only 12500 is above the limit of
    // 500, so only that case gives state 36.
    const struct {
        QLocale locale;
        int tile;
        const char* text;
        int state;
    } cases[] = {
        { QLocale(QLocale::German, QLocale::Germany), TfmDosisCalc::Micro, "1,25", 1 },
        { QLocale::c(), TfmDosisCalc::Zenti, "12500", 36 }, // a 48 mm side: the 500 rule
        { QLocale::c(), TfmDosisCalc::Micro, "1.25", 1 },
    };
    for (const auto& c : cases) {
        // Each round starts unmodified and with the same 1250, since the tile of the round before
        // has overwritten the field.
        page->SetModified(false);
        page->edDosis->setText(QStringLiteral("1250"));
        page->pbCalcClick();
        TfmDosisCalc* calc = page->DosisCalc();
        ASSERT_NE(calc, nullptr);
        calc->SetLocale(c.locale);
        calc->pbMicroClick(c.tile);
        EXPECT_EQ(page->edDosis->text(), QString::fromLatin1(c.text));
        EXPECT_TRUE(page->IsModified());
        EXPECT_EQ(page->Validate(), c.state);
        EXPECT_FALSE(calc->isVisible());
    }
    // One window per page.
    TfmDosisCalc* calc = page->DosisCalc();
    page->pbCalcClick();
    // The same pointer after a second click shows that the window is reused and not created again.
    EXPECT_EQ(page->DosisCalc(), calc);
    EXPECT_TRUE(calc->windowFlags().testFlag(Qt::Tool));
    // Typing in the field updates the window's value.
    page->edDosis->clear();
    page->edDosis->insert(QStringLiteral("7,5"));
    // The comma is read as a decimal separator although the window was last set to the C locale,
    // which writes a point.
    EXPECT_DOUBLE_EQ(calc->Value(), 7.5);
}

// Walks one page through the results of Commit by changing a field and the recorded answer before
// each call. The steps build on each other: each removes the fault of the one before it, so the
// next check in line becomes visible.
TEST_F(Patient3DPage, CommitPaths)
{
    auto page = MakePage();
    // An unmodified page has nothing to store, so Commit ends without a question.
    EXPECT_EQ(page->Commit(false), crNothing);
    ASSERT_TRUE(Import(*page, EightSlices()));

    // A failing check: OK stays, Cancel stores as it is.
    page->edGebTag->clear();
    m_ui.answer = QMessageBox::Ok;
    EXPECT_EQ(page->Commit(false), crStay);
    EXPECT_EQ(m_ui.questions.last(), QStringLiteral("Bitte geben Sie einen gültigen Geburtstag ein."));
    EXPECT_TRUE(page->IsModified());
    m_ui.answer = QMessageBox::Cancel;
    // Cancel stores the page in spite of the failed check, yet gives crNothing and not crSaved.
    // That it was stored shows only in the modified mark being cleared.
    EXPECT_EQ(page->Commit(false), crNothing);
    EXPECT_FALSE(page->IsModified());

    // 1250 mGy·cm² with a 48 mm side needs a justification.
    page->edGebTag->setText(QStringLiteral("17.05.1970"));
    // The Cancel above has cleared the mark, and without it Commit would return before reaching
    // the checks.
    page->SetModified(true);
    m_ui.answer = QMessageBox::Ok;
    EXPECT_EQ(page->Validate(), 36);
    EXPECT_EQ(page->Commit(false), crStay);
    EXPECT_EQ(m_ui.questions.last(),
              QStringLiteral("Bitte geben Sie eine Begründung für die Überschreitung des Dosisreferenzwertes von 500 mGycm² ein."));
    page->edNotiz->setText(QStringLiteral("Begründung"));

    // The indication rows come last.
    page->edIndikation->clear();
    EXPECT_EQ(page->Validate(), 27);
    EXPECT_EQ(page->Commit(false), crStay);
    EXPECT_TRUE(m_ui.questions.last().startsWith(QStringLiteral("Bitte geben Sie eine Indikation an.")));
    page->edIndikation->setText(QStringLiteral("Zyste"));
    // State 1 means that all checks pass, which is also the condition for Commit to give crSaved.
    EXPECT_EQ(page->Validate(), 1);
    EXPECT_EQ(page->Commit(false), crSaved);
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(SidecarJson::Read(SideFile(*page))->note, QStringLiteral("Begründung"));

    // A Cancel whose write fails gives 0 and keeps the page modified.
    page->SetModified(true);
    page->edPatID->clear();
    const QString side = SideFile(*page);
    QFile::remove(side);
    // Puts a folder with an entry inside at the side file's path, so no file can be written there
    // and the folder cannot simply be removed as an empty one.
    ASSERT_TRUE(QDir().mkpath(side + QStringLiteral("/blocker")));
    m_ui.answer = QMessageBox::Cancel;
    EXPECT_EQ(page->Commit(false), crFailed);
    // The mark must stay after a failed write, or the user's changes would be dropped without
    // another attempt to save them.
    EXPECT_TRUE(page->IsModified());
    EXPECT_EQ(HelpTitle(*page), TfmBRQErrorHelp::TopicTitle(4));
}

// In missing-image mode the reason is what has to be filled in; dose, birthday and indication are
// not asked for, so one entry takes the page from crStay to crSaved.
TEST_F(Patient3DPage, MissingModeCommit)
{
    auto page = MakePage();
    page->SetMissingImageMode(true, false);
    page->SetModified(true);
    m_ui.answer = QMessageBox::Ok;
    EXPECT_EQ(page->Commit(false), crStay);
    EXPECT_EQ(m_ui.questions.last(), QStringLiteral("Bitte geben Sie eine Begründung für das Fehlen der Patientenbilder ein."));
    page->edMissingImage->setText(QStringLiteral("kein Patient"));
    EXPECT_EQ(page->Validate(), 1);
    EXPECT_EQ(page->Commit(false), crSaved);
    const std::optional<SidecarJson::Content> side = SidecarJson::Read(SideFile(*page));
    ASSERT_TRUE(side.has_value());
    EXPECT_TRUE(side->missing);
    EXPECT_EQ(side->reason, QStringLiteral("kein Patient"));
}

TEST_F(Patient3DPage, ScreenshotButtonsOpenTheirIndication)
{
    auto page = MakePage();
    QStringList targets;
    // Takes the place of showing the dialog, so the test does not block on it. Only the file name
    // is noted, because the folder differs with each run.
    page->ShowScreenShot = [&](TfmBRQScreenShot& dialog) { targets << QFileInfo(dialog.TargetPath()).fileName(); };
    // All six buttons share one handler, which tells them apart by the box passed in. The order
    // here has to match the expected names below.
    for (PaintBox* box : { page->pbScrShotWachstum, page->pbScrShotRaum, page->pbScrShotUnfall, page->pbScrShotChiru,
                           page->pbScrShotImpl, page->pbScrShotIndikation })
        page->pbScrShotWachstumClick(box);
    const QString stem = QFileInfo(TBRQTestClass::WithoutExtension(Stored(*page))).fileName();
    EXPECT_EQ(targets, (QStringList { stem + QStringLiteral("_brq_scr_wachstum.dcm"), stem + QStringLiteral("_brq_scr_raum.dcm"),
                                      stem + QStringLiteral("_brq_scr_unfall.dcm"), stem + QStringLiteral("_brq_scr_chirurgie.dcm"),
                                      stem + QStringLiteral("_brq_scr_implant.dcm"), stem + QStringLiteral("_brq_scr_ot_indi.dcm") }));

    // A screenshot button shows with its row.
    page->show();
    // insert counts as typing, so the row is checked and its screenshot button appears, while the
    // row without text keeps its button hidden.
    page->edUnfall->insert(QStringLiteral("36"));
    EXPECT_TRUE(page->pbScrShotUnfall->isVisibleTo(page.get()));
    EXPECT_FALSE(page->pbScrShotRaum->isVisibleTo(page.get()));
}

// Checks both sides of the limit: at 879 pixels the edits lie below their captions, at 880 beside
// them.
TEST_F(Patient3DPage, IndicationPanelStacksUpTo879Pixels)
{
    auto page = MakePage();
    page->show();
    for (int panel : { 879, 880 }) {
        // The page width that gives the panel this width.
        page->resize(1200, 900);
        QCoreApplication::processEvents();
        // The width the page needs around the panel, measured at 1200. It may shift a little at
        // other sizes, so the loop tries 20 pixels to either side: with a margin of 60 and a panel
        // of 879 it goes from 919 to 958.
        const int margin = 1200 - page->pnIndikation->width();
        bool found = false;
        for (int width = panel + margin - 20; width < panel + margin + 20 && !found; ++width) {
            page->resize(width, 900);
            QCoreApplication::processEvents();
            found = page->pnIndikation->width() == panel;
        }
        ASSERT_TRUE(found) << panel;
        const _BRQ_CHECKBOX_STRUCT* box = page->FindCheckBox(QStringLiteral("cbWachstum"));
        // Stacked means that the edit starts at or below the lower edge of its caption.
        const bool stacked = page->edWachstum->y() >= box->Rect.bottom;
        EXPECT_EQ(stacked, panel == 879) << panel;
    }
}

} // namespace

namespace {

// An unsuitable modality is asked about before the ordinary checks, and the answer No ends the
// commit there.
TEST_F(Patient3DPage, UnexpectedModalityAsksFirst)
{
    auto page = MakePage();
    ASSERT_TRUE(Import(*page, EightSlices()));
    page->edNotiz->setText(QStringLiteral("Begründung"));
    ASSERT_NE(page->imgPreview->Params(), nullptr);
    // Changes the modality only in the loaded image, after the import, since the import itself
    // would refuse some modalities.
    page->imgPreview->Params()->tags.SetTagString(0x0008, 0x0060, QStringLiteral("ct"));
    m_ui.answer = QMessageBox::No;
    EXPECT_EQ(page->Commit(false), crStay);
    ASSERT_EQ(m_ui.questions.size(), 1);
    EXPECT_TRUE(m_ui.questions.first().startsWith(QStringLiteral("Die Art des Bildes - ")));
    EXPECT_TRUE(m_ui.questions.first().endsWith(QStringLiteral("\n\nWollen Sie das Bild trotzdem verwenden?")));
    EXPECT_TRUE(page->IsModified());
    // Yes goes on to the checks; all pass.
    m_ui.answer = QMessageBox::Yes;
    EXPECT_EQ(page->Commit(false), crSaved);
    // The question comes again at the second commit, as No is not remembered. It is the only new
    // one, so the checks after it had nothing to ask.
    EXPECT_EQ(m_ui.questions.size(), 2);
}

} // namespace

namespace {

// Missing-image mode belongs to the item, not to the page. It must come back from the store for
// the second item and must not stick to the page when the third is bound.
TEST_F(Patient3DPage, BindingFollowsEachItemsMode)
{
    {
        auto page = MakePage(ttPatient2);
        page->SetMissingImageMode(true, false);
        page->edMissingImage->setText(QStringLiteral("kein Patient"));
        ASSERT_EQ(page->WriteSidecarJson(), 1);
    }
    // Runs after the side file was written and before the new page binds the item.
    Item(ttPatient2)->Recheck();
    auto page = MakePage(ttPatient2);
    EXPECT_TRUE(page->IsMissingImageMode());
    EXPECT_EQ(page->edMissingImage->text(), QStringLiteral("kein Patient"));
    EXPECT_TRUE(QFileInfo::exists(SideFile(*page)));
    // Binding deletes nothing; the next item in patient mode shows its fields again.
    page->BindTest(Item(ttPatient3));
    EXPECT_FALSE(page->IsMissingImageMode());
    EXPECT_TRUE(page->edMissingImage->isHidden());
    EXPECT_FALSE(page->edVolumeX->isHidden());
    EXPECT_EQ(m_ui.questions, QStringList());
}

} // namespace

namespace {

// The wide page keeps the volume fields in the row of the date, the narrow one moves them to the
// next row. In both cases the panel has to be tall enough and the panel below must not overlap it.
TEST_F(Patient3DPage, VolumeFieldsStayInsideOnANarrowPage)
{
    auto page = MakePage();
    page->show();
    for (int width : { 1300, 760 }) {
        page->resize(width, 900);
        QCoreApplication::processEvents();
        // Laying out the page can itself post further events, so a second round lets the positions
        // settle before they are read.
        QCoreApplication::processEvents();
        const QRect dose = page->edDosis->geometry();
        EXPECT_LE(dose.bottom(), page->pnImageInfo->height()) << width;
        EXPECT_GE(page->pnPatInfo->y(), page->pnImage->geometry().bottom()) << width;
        // Wrapped means that the volume field starts lower than the date field; that is expected
        // at 760 and not at 1300.
        const bool wrapped = page->edVolumeX->y() > page->edDateTime->y();
        EXPECT_EQ(wrapped, width == 760) << width;
        EXPECT_EQ(page->pbCalc->x(), dose.right() + 1 + 6);
    }
}

} // namespace

namespace {

TEST_F(Patient3DPage, ThumbnailsLeaveTheButtonBarFree)
{
    auto page = MakePage();
    page->show();
    QCoreApplication::processEvents();
    const QRect thumbs = page->imgPreview3D->geometry();
    const HalfOpenRect bar = page->GetButtonBarRect();
    EXPECT_EQ(thumbs.topLeft(), QPoint(16, 16));
    // The list ends 64 pixels before the right edge of its holder, which leaves the strip for the
    // buttons. In a holder 1000 pixels wide it spans 16 to 936.
    EXPECT_EQ(thumbs.right() + 1, page->pnImageHolder->width() - 64);
    EXPECT_GE(bar.left, thumbs.right() + 1);
    EXPECT_FALSE(page->imgPreview->isVisible());
}

} // namespace

namespace {

// Collects the rectangles of captions and edits at a stacked and a side-by-side width and compares
// each with each, so an overlap between different rows is found as well.
TEST_F(Patient3DPage, IndicationEditsClearEveryCaption)
{
    auto page = MakePage();
    page->show();
    const QStringList names = { QStringLiteral("cbWachstum"), QStringLiteral("cbUnfall"), QStringLiteral("cbRaum"),
                                QStringLiteral("cbChiru"), QStringLiteral("cbImplant"),
                                QStringLiteral("cbBohrschablone") };
    for (int width : { 700, 1400 }) {
        SCOPED_TRACE(width);
        page->resize(width, 900);
        QCoreApplication::processEvents();
        // The two-line caption is taller than its box.
        const _BRQ_CHECKBOX_STRUCT* raum = page->FindCheckBox(QStringLiteral("cbRaum"));
        ASSERT_NE(raum, nullptr);
        // Makes sure that this caption really takes two lines; otherwise the test would miss the
        // case in which a caption reaches below its box.
        EXPECT_GT(raum->Rect.Height(), int(raum->BoxSize));
        std::vector<QRect> taken;
        for (const QString& name : names) {
            const _BRQ_CHECKBOX_STRUCT* box = page->FindCheckBox(name);
            ASSERT_NE(box, nullptr) << name.toStdString();
            taken.push_back(box->Rect.ToQRect());
            // Stacked, the edit's frame (8 px above it) starts below the caption as painted.
            if (width == 700) {
                EXPECT_GE(box->AttachedControl->y() - 8, box->Rect.bottom) << name.toStdString();
            }
            // Not every row has a second edit, so an empty pointer is passed over.
            for (QWidget* edit : { box->AttachedControl.data(), box->SecondAttachedControl.data() })
                if (edit)
                    taken.push_back(edit->geometry());
        }
        // Compares each pair once. Rectangles that only touch do not intersect, so edits may lie
        // directly against each other.
        for (std::size_t i = 0; i < taken.size(); ++i)
            for (std::size_t j = i + 1; j < taken.size(); ++j)
                EXPECT_FALSE(taken[i].intersects(taken[j])) << i << " " << j;
        // Screenshot buttons and the note stay inside the panel.
        const QRect panel = page->pnIndikation->rect();
        // The search also finds other paint boxes in the panel, so the name prefix picks out the
        // screenshot buttons.
        for (PaintBox* button : page->pnIndikation->findChildren<PaintBox*>()) {
            if (button->objectName().startsWith(QLatin1String("pbScrShot"))) {
                EXPECT_TRUE(panel.contains(button->geometry())) << button->objectName().toStdString();
            }
        }
        EXPECT_TRUE(panel.contains(page->edNotiz->geometry()));
    }
}

} // namespace

namespace {

TEST_F(Patient3DPage, EditHintsAreNotCutOff)
{
    auto page = MakePage();
    page->show();
    QCoreApplication::processEvents();
    for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
        // Edits without a hint have nothing to cut off, and hidden ones need not have been given
        // their final width.
        if (edit->placeholderText().isEmpty() || edit->isHidden())
            continue;
        SCOPED_TRACE(edit->objectName().toStdString());
        const QMargins margins = edit->textMargins();
        // The room for text is the width less 4 pixels and both text margins: an edit of 200
        // pixels with margins of 6 leaves 184 for the hint.
        EXPECT_GE(edit->width() - 4 - margins.left() - margins.right(),
                  edit->fontMetrics().horizontalAdvance(edit->placeholderText()));
    }
}

} // namespace

// Looks up the widget at the centre of the button, as a mouse click would. The button is painted
// onto pbTopic and is no widget itself, so any other widget found there would catch the click.
TEST_F(Patient3DPage, TopicButtonIsNotCoveredByAnotherWidget)
{
    for (int width : {1200, 800}) {
        auto page = MakePage();
        page->resize(width, 900);
        page->show();
        // Forces a layout and a paint before the button's rectangle is read; the width check below
        // catches a rectangle that is still empty.
        page->grab();
        QApplication::processEvents();
        const HalfOpenRect button = page->btNoPatientImage.Rect;
        ASSERT_GT(button.Width(), 0);
        const QPoint centre((button.left + button.right) / 2, (button.top + button.bottom) / 2);
        // The centre is relative to pbTopic while childAt expects window coordinates, so the point
        // goes through global ones. childAt gives the topmost visible widget at that point.
        QWidget* hit = page->window()->childAt(page->window()->mapFromGlobal(page->pbTopic->mapToGlobal(centre)));
        EXPECT_EQ(hit, page->pbTopic) << width << " " << (hit ? hit->objectName().toStdString() : "none") << " "
                                      << (hit ? hit->metaObject()->className() : "");
    }
}
