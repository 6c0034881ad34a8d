// Saves killed at random moments: a child process imports and leaves pages of
// several kinds (image, document, 2D patient, 3D volume) over and over and is
// killed with SIGKILL. After each kill a
// fresh start (the start-up recovery, a new model and new pages) must find,
// in every device folder, each stored file with the side file of the same
// import, no cut file and no temporary.
#include "tests/wizard/ImageTestPageSupport.h"
#include "tests/wizard/Patient2DSupport.h"
#include "tests/wizard/Patient3DSupport.h"
#include "tests/support/ApplicationThreadDecoderCheck.h"
#include "tests/support/TestDataFolders.h"

#include "foundation/core/TNewTools.h"
#include "foundation/platform/StagingArea.h"
#include "foundation/platform/StoredPair.h"
#include "imaging/view/PdfDocumentView.h"
#include "model/SidecarJson.h"
#include "wizard/TfrmBRQDokumentationTest.h"
#include "wizard/TfrmPatientImageTest2D.h"
#include "wizard/TfrmPatientImageTest3D.h"
#include "wizard/VolumeImportJob.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <cstdio>

namespace {

using namespace testmodel;

// Its presence turns the test into the child; its value is the number of the child's first import.
constexpr const char* kChildVariable = "TERVAN_PAIRED_SAVE_CHILD";
// Index of the kind of page, 0 to 3, that the child saves first.
constexpr const char* kStartVariable = "TERVAN_PAIRED_SAVE_START";

// The child and the later check build their entries from the same ids, so a new model finds the
// files the killed one left. The caller must keep the entry alive as long as the device made from
// it, which holds only a pointer.
std::unique_ptr<TBRQZyklusDeviceEntryClass> Entry(int typeKey, const QString& geraetid)
{
    auto entry = std::make_unique<TBRQZyklusDeviceEntryClass>();
    entry->praxisid = QStringLiteral("P-1");
    entry->zyklusgeraetid = QStringLiteral("ZG-") + geraetid;
    entry->zyklusid = QStringLiteral("Z1");
    entry->zyklus = QStringLiteral("K");
    entry->folge = 3;
    entry->geraetid = geraetid;
    entry->DeviceEntry.DeviceTypEntry.keynr = typeKey;
    return entry;
}

// Import n: its date and the first page width of its PDF tell it apart.
TDateTime DateOf(qint64 n)
{
    // Whole days from 1 January 2024, repeating after 300 imports, so neighbouring imports differ:
    // import 1 gets 2 January, import 299 gets 26 October, import 301 gets 2 January again.
    return EncodeDate(2024, 1, 1) + double(n % 300);
}

int WidthOf(qint64 n)
{
    // Between 200 and 499 points, in step with the date.
    return 200 + int(n % 300);
}

QByteArray OnePagePdf(int width)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // The height stays at 300 for every import, because PageWidths() works the width out from the
    // page's proportions.
    writer.setPageSize(QPageSize(QSizeF(width, 300), QPageSize::Point));
    QPainter painter(&writer);
    painter.drawText(QPointF(20, 40), QStringLiteral("Seite %1").arg(width));
    // Ending the painter completes the PDF; read earlier, the buffer would lack its closing part.
    painter.end();
    return buffer.data();
}

void Say(const char* what, qint64 n)
{
    std::printf("%s %lld\n", what, static_cast<long long>(n));
    // Without the flush the line could sit in the child's buffer, as its output is a pipe, and be
    // lost with the kill.
    std::fflush(stdout);
}

QString CompactDate(qint64 n)
{
    return FormatDateTime(QStringLiteral("yyyyMMdd"), DateOf(n));
}

// Import n's volume: eight slices "vol<n>_1" .. "vol<n>_8" dated like the
// import, in "volume-<n>" (the import's source name is its first slice's).
QString WriteVolume(const QString& parent, qint64 n)
{
    const QString folder = parent + QStringLiteral("/volume-%1").arg(n);
    for (int i = 1; i <= 8; ++i) {
        DicomVolumeFixtures::Slice slice = patient3d::VolumeSlice(i);
        // Every slice gets the import's date, so a slice left over from another import can be
        // recognised later.
        slice.studyDate = CompactDate(n);
        // A slice that cannot be written gives an empty result, and the caller then imports
        // nothing for this number.
        if (!DicomVolumeFixtures::WriteSlice(folder + QStringLiteral("/vol%1_%2").arg(n).arg(i), slice))
            return QString();
    }
    return folder;
}

// The child: leaves an image page, a document page and a patient page with new
// imports and imports volumes on a volume page until it is killed. Never returns.
[[noreturn]] void SaveUntilKilled(qint64 first, int startKind)
{
    wizardtest::RecordingUiServices ui;
    QTemporaryDir sources;
    // The entries are declared before the devices that point to them, so they would also be
    // destroyed after them.
    auto panoramaEntry = Entry(kKey2D, QStringLiteral("G1"));
    auto intraoralEntry = Entry(kKeyIntraoral, QStringLiteral("G2"));
    auto dvtEntry = Entry(kKeyDVT, QStringLiteral("G3"));
    TBRQTestDeviceClass panorama(panoramaEntry.get());
    TBRQTestDeviceClass intraoral(intraoralEntry.get());
    TBRQTestDeviceClass dvt(dvtEntry.get());

    TfrmBRQDeviceKonstanzTest image(nullptr);
    image.BindTest(panorama.FindTestByType(ttUraufnahme));
    TfrmPatientImageTest3D volume(nullptr);
    volume.resize(1200, 900);
    volume.BindTest(dvt.FindTestByType(ttPatient1));
    TfrmBRQDokumentationTest document(nullptr);
    document.BindTest(panorama.FindTestByType(ttKonstanzReport1));
    TfrmPatientImageTest2D patient(nullptr);
    patient.resize(1200, 900);
    patient.BindTest(intraoral.FindTestByType(ttPatient1));
    imagepagetest::WaitIdle(image);
    imagepagetest::WaitIdle(patient);
    // Typed once, before the loop: the page stays bound for the life of the child, and the imports
    // that follow only replace its scan and date.
    patienttest::Retype(patient.edPatID, QStringLiteral("A-17"));
    patienttest::Retype(patient.edGebTag, QStringLiteral("17.05.1970"));
    patienttest::Retype(patient.edZahnNr, QStringLiteral("16"));
    patienttest::Retype(patient.edIndikation, QStringLiteral("Karies Regio 16"));

    // The kinds in turn, starting with the one the parent names: the kill it
    // plans falls into the save after the first one said.
    const std::function<void(qint64)> steps[] = {
        [&](qint64 n) {
            // The number is part of the file name because the side file records that name;
            // Problems() reads the number back from it.
            const QString picture = sources.filePath(QStringLiteral("import-%1.dcm").arg(n));
            imagepagetest::WriteGrayDicom(picture, imagepagetest::GrayDicomSpec()
                                                       .Uid("1.2.826.0.1.3680043.10.1." + QByteArray::number(n))
                                                       .Seed(int(n % 50)));
            if (image.ImportFile(picture) && imagepagetest::WaitIdle(image)) {
                // Typed over whatever date the import found, so the side file and the stored DICOM
                // must both end up with the date of n.
                image.edDateTime->setText(FormatDateTime(QStringLiteral("dd.MM.yyyy"), DateOf(n)));
                // A save is reported only after it has completed, so a reported line stands for a
                // finished pair on disk.
                if (CommitAndWait(image) == crSaved)
                    Say("image", n);
            }
            QFile::remove(picture);
        },
        [&](qint64 n) {
            // The document is emptied first (the pair goes), so it never grows.
            document.DeleteItem();
            const QString pdf = sources.filePath(QStringLiteral("doc-%1.pdf").arg(n));
            WriteBytes(pdf, OnePagePdf(WidthOf(n)));
            if (document.ImportFile(pdf)) {
                // The typed date and the page width both follow from n. A PDF of one import beside
                // the side file of another therefore shows up.
                document.edDateTime->setText(FormatDateTime(QStringLiteral("dd.MM.yyyy"), DateOf(n)));
                if (CommitAndWait(document) == crSaved)
                    Say("document", n);
            }
            QFile::remove(pdf);
        },
        [&](qint64 n) {
            const QString scan = sources.filePath(QStringLiteral("patient-%1.dcm").arg(n));
            // The scan has the same content each time; only its name and the typed date tell the
            // imports apart.
            patienttest::WriteSource(scan, patienttest::SourceSpec());
            if (patient.ImportFile(scan) && imagepagetest::WaitIdle(patient)) {
                patient.edDateTime->setText(FormatDateTime(QStringLiteral("dd.MM.yyyy"), DateOf(n)));
                if (CommitAndWait(patient, true) == crSaved)
                    Say("patient", n);
            }
            QFile::remove(scan);
        },
        [&](qint64 n) {
            const QString series = WriteVolume(sources.path(), n);
            // No date is typed and no commit follows, as the import job itself stores the volume.
            // A result of 1 is taken as stored, and the date comes from the slices.
            if (!series.isEmpty() && volume.ImportFile(series)
                && patient3d::WaitFor([&volume] { return !volume.IsChecking(); })
                && volume.ImportJob()->Result() == 1)
                Say("volume", n);
            QDir(series).removeRecursively();
        },
    };
    // All four kinds use the same n before it grows. A start kind of 2 gives patient, volume,
    // image, document, then patient again with n + 1.
    for (qint64 n = first;; ++n)
        for (int i = 0; i < 4; ++i)
            steps[(startKind + i) % 4](n);
}

// The saves a child reported ("image 12", ...), among the test framework's lines.
int SavesIn(const QByteArray& said)
{
    // Matches whole lines only, so the test framework's own output is not counted. The caller
    // passes all it has read so far, so a line that arrives in two pieces still counts once.
    static const QRegularExpression save(QStringLiteral("^(image|document|patient|volume) \\d+$"),
                                         QRegularExpression::MultilineOption);
    int count = 0;
    for (auto it = save.globalMatch(QString::fromLatin1(said)); it.hasNext(); it.next())
        ++count;
    return count;
}

QList<int> PageWidths(const QByteArray& pdf)
{
    PdfDocumentView view;
    QList<int> widths;
    // An unreadable PDF gives an empty list, which differs from the one width expected, so a cut
    // file is reported without a check of its own.
    if (!view.LoadFromData(pdf))
        return widths;
    for (int i = 0; i < view.PageCount(); ++i) {
        const QRectF r = view.PageRect(i);
        // Uses only the ratio, whatever scale the view has: a page of 250 by 300 points shown at
        // double size gives 300 * 500 / 600 = 250.
        widths << qRound(300.0 * r.width() / r.height());
    }
    return widths;
}

// What a fresh start finds wrong below the client data folder.
QStringList Problems(const QString& data)
{
    // Has no pattern for volumes; their slices and side file are checked by PageProblems().
    static const QRegularExpression importName(QStringLiteral("^(import|patient|doc)-(\\d+)\\.(dcm|pdf)$"));
    QStringList problems;
    // Hidden files are listed too, otherwise temporaries whose names start with a dot would go
    // unnoticed.
    QDirIterator it(data, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString path = info.absoluteFilePath();
        const QString name = info.fileName();
        if (info.absolutePath().endsWith(QStringLiteral("/journal/kept"))) {
            problems << QStringLiteral("journal refused or left incomplete: ") + path;
            continue;
        }
        // The recovery has run before this, so whatever still lies in these places or has a dot
        // name was left behind by the kill.
        if (name.startsWith(QLatin1Char('.')) || info.absolutePath().endsWith(QStringLiteral("/staging"))
            || info.absolutePath().endsWith(QStringLiteral("/journal"))) {
            problems << QStringLiteral("temporary left: ") + path;
            continue;
        }
        const QString suffix = info.suffix().toLower();
        if (suffix != QLatin1String("dcm") && suffix != QLatin1String("pdf"))
            continue;
        const std::optional<SidecarJson::Content> side = SidecarJson::Read(SidecarJson::PathFor(path));
        if (!side) {
            problems << QStringLiteral("no side file: ") + path;
            continue;
        }
        const QRegularExpressionMatch match = importName.match(side->importsourcefilename);
        // A side file that names no known import makes the comparisons below impossible, so the
        // file is reported and passed over.
        if (!match.hasMatch()) {
            problems << QStringLiteral("side file names no import: ") + path;
            continue;
        }
        // From here on n alone says what the pair must hold. For import-100001.dcm, n % 300 is
        // 101, so the date must be 11 April 2024 and the UID must end in 100001; a doc with that
        // number would be 301 points wide.
        const qint64 n = match.captured(2).toLongLong();
        if (side->imagedate != DateOf(n))
            problems << QStringLiteral("side file date is not its import's: ") + path;
        if (suffix == QLatin1String("pdf")) {
            // Compares the whole list, so a document that has gained a second page is reported as
            // well.
            if (PageWidths(ReadBytes(path)) != QList<int>{WidthOf(n)})
                problems << QStringLiteral("PDF is not the side file's import: ") + path;
            continue;
        }
        DicomTagList tags;
        const ApplicationThreadDecoderCheck::Allow direct; // the test's own look at the file
        if (!ImageLoader::ReadDicomHeader(path, &tags).ok()) {
            problems << QStringLiteral("cut DICOM: ") + path;
            continue;
        }
        if (tags.GetTagText(0x0008, 0x0022).trimmed() != FormatDateTime(QStringLiteral("yyyyMMdd"), DateOf(n)))
            problems << QStringLiteral("DICOM date is not the side file's: ") + path;
        // Only image imports have a UID made from n; patient scans share one source. DICOM pads a
        // UID of odd length with a null character, which has to go before the comparison.
        if (match.captured(1) == QLatin1String("import")
            && tags.GetTagText(0x0008, 0x0018).remove(QChar(0)).trimmed()
                != QStringLiteral("1.2.826.0.1.3680043.10.1.%1").arg(n))
            problems << QStringLiteral("DICOM is not the side file's import: ") + path;
    }
    return problems;
}

// A page bound in a new model shows the stored file's side file.
void ComparePage(TfrmBRQTestSub& page, const QString& kind, QStringList* problems)
{
    // No stored file is no problem: the kill may have come before the first save of this kind, or
    // between the emptying of the document and its next save.
    const QString stored = page.StoredFilePath();
    if (!QFileInfo(stored).isFile())
        return;
    const auto side = SidecarJson::Read(SidecarJson::PathFor(stored));
    // A missing side file is tested first, since the other two comparisons read from it.
    if (!side || page.SourceFileName != side->importsourcefilename || page.GetEnteredDate() != side->imagedate)
        *problems << kind + QStringLiteral(" page does not show what is stored: \"%1\" on %2")
                                .arg(page.SourceFileName)
                                .arg(page.GetEnteredDate());
}

// A new model and new pages show what the side files say.
QStringList PageProblems()
{
    QStringList problems;
    wizardtest::RecordingUiServices ui;
    auto panoramaEntry = Entry(kKey2D, QStringLiteral("G1"));
    auto intraoralEntry = Entry(kKeyIntraoral, QStringLiteral("G2"));
    TBRQTestDeviceClass panorama(panoramaEntry.get());
    TBRQTestDeviceClass intraoral(intraoralEntry.get());
    // Nothing is carried over from the child, so the model has to learn its state from the files
    // on disk.
    panorama.RecheckAll();
    intraoral.RecheckAll();

    TfrmBRQDeviceKonstanzTest image(nullptr);
    image.BindTest(panorama.FindTestByType(ttUraufnahme));
    imagepagetest::WaitIdle(image);
    ComparePage(image, QStringLiteral("image"), &problems);
    // A stored image that cannot be shown counts as a problem even when its name and date agree
    // with the side file.
    if (QFileInfo(image.StoredFilePath()).isFile() && image.imgPreview->Bitmap().IsEmpty())
        problems << QStringLiteral("image page shows no picture");

    TfrmBRQDokumentationTest document(nullptr);
    document.BindTest(panorama.FindTestByType(ttKonstanzReport1));
    ComparePage(document, QStringLiteral("document"), &problems);
    if (QFileInfo(document.StoredFilePath()).isFile() && document.PageCount() != 1)
        problems << QStringLiteral("document page does not show the stored page");

    TfrmPatientImageTest2D patient(nullptr);
    patient.BindTest(intraoral.FindTestByType(ttPatient1));
    imagepagetest::WaitIdle(patient);
    ComparePage(patient, QStringLiteral("patient"), &problems);

    // The volume folder with the side file of its import, whole.
    auto dvtEntry = Entry(kKeyDVT, QStringLiteral("G3"));
    TBRQTestDeviceClass dvt(dvtEntry.get());
    dvt.RecheckAll();
    TfrmPatientImageTest3D volume(nullptr);
    volume.BindTest(dvt.FindTestByType(ttPatient1));
    // The page loads in the background; compared earlier, it could still be without its name and
    // date.
    patient3d::WaitFor([&volume] { return !volume.IsLoading(); });
    const QString stored = volume.StoredFilePath();
    const QString folder = TBRQTestClass::WithoutExtension(stored);
    // A volume is a folder named like the stored path without its extension, with the side file
    // belonging to that path. Without the folder no volume has been stored yet, and there is
    // nothing to compare.
    if (!stored.isEmpty() && QFileInfo(folder).isDir()) {
        static const QRegularExpression volumeName(QStringLiteral("^vol(\\d+)_1$"));
        const auto side = SidecarJson::Read(SidecarJson::PathFor(stored));
        const QRegularExpressionMatch match = side ? volumeName.match(side->importsourcefilename)
                                                   : QRegularExpressionMatch();
        // Covers a missing side file as well, since an empty match has no match either.
        if (!match.hasMatch()) {
            problems << QStringLiteral("volume without the side file of its import (\"%1\"): ")
                                .arg(side ? side->importsourcefilename : QStringLiteral("none"))
                    + folder;
        } else {
            const qint64 n = match.captured(1).toLongLong();
            if (side->imagedate != DateOf(n))
                problems << QStringLiteral("volume side file date is not its import's: ") + folder;
            const QStringList slices = QDir(folder).entryList({QStringLiteral("vol*")}, QDir::Files, QDir::Name);
            // Exactly eight slices, the first by name belonging to import n. The size is tested
            // first, so first() is not called on an empty list; slices of another import further
            // down are caught by the date check in the loop.
            if (slices.size() != 8 || !slices.first().startsWith(QStringLiteral("vol%1_").arg(n)))
                problems << QStringLiteral("volume has %1 slices: ").arg(slices.size()) + folder;
            for (const QString& slice : slices) {
                DicomTagList tags;
                const ApplicationThreadDecoderCheck::Allow direct; // the test's own look at the slice
                if (!ImageLoader::ReadDicomHeader(QDir(folder).filePath(slice), &tags).ok())
                    problems << QStringLiteral("cut slice: ") + slice;
                else if (tags.GetTagText(0x0008, 0x0020).trimmed() != CompactDate(n))
                    problems << QStringLiteral("slice is not the side file's import: ") + slice;
            }
            if (volume.SourceFileName != side->importsourcefilename || volume.GetEnteredDate() != side->imagedate)
                problems << QStringLiteral("volume page does not show what is stored: \"%1\" on %2")
                                .arg(volume.SourceFileName)
                                .arg(volume.GetEnteredDate());
        }
    }
    return problems;
}

} // namespace

// Four lanes of kills, each in folders of its own, so that CTest runs them side
// by side: 200 kills in all unless TERVAN_PAIRED_SAVE_KILLS says otherwise.
class PairedSaveKills : public ::testing::TestWithParam<int> {};

TEST_P(PairedSaveKills, EveryStoredFileKeepsTheSideFileOfItsImport)
{
    // The child is this same test program with the same filter. SaveUntilKilled() does not return,
    // so a child never starts children of its own.
    if (qEnvironmentVariableIsSet(kChildVariable))
        SaveUntilKilled(qEnvironmentVariable(kChildVariable).toLongLong(),
                        qEnvironmentVariableIntValue(kStartVariable));

    // Two data folders in turn: one is checked while the next child starts in
    // the other.
    QTemporaryDir roots[2];
    for (const QTemporaryDir& root : roots) {
        ASSERT_TRUE(root.isValid());
        ScopedEnv common("TERVAN_COMMON_APPDATA", root.path());
        ASSERT_FALSE(TNewTools().GetClientDataDir(true).isEmpty());
    }
    const int lane = GetParam();
    // The total is shared among the four lanes and rounded down: 200 gives 50 kills each, 10 gives
    // 2 each and so 8 in all.
    const int kills = (qEnvironmentVariableIsSet("TERVAN_PAIRED_SAVE_KILLS")
                           ? qEnvironmentVariableIntValue("TERVAN_PAIRED_SAVE_KILLS")
                           : 200)
        / 4;
    // A fixed seed for each lane makes the start kinds and delays repeat from run to run, although
    // what the child is doing when the kill comes still varies.
    QRandomGenerator random(20261217 + lane);
    // Which kind each child saves first: the kill falls into the next kind's save.
    std::vector<int> startKinds;
    for (int round = 0; round < kills; ++round)
        startKinds.push_back(int(random.bounded(4)));
    // The full name includes the lane, so the filter makes the child run only this lane's test.
    const QString self = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name())
        + QLatin1Char('.') + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto startChild = [&roots, &startKinds, lane, self](int round) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Each child gets 100000 numbers of its own: lane 2, round 7 starts at (2000 + 7) * 100000
        // + 1 = 200700001. A file can thus be traced to the child that wrote it.
        environment.insert(QString::fromLatin1(kChildVariable), QString::number((qint64(lane) * 1000 + round) * 100000 + 1));
        environment.insert(QString::fromLatin1(kStartVariable), QString::number(startKinds[size_t(round)]));
        environment.insert(QStringLiteral("TERVAN_COMMON_APPDATA"), roots[round % 2].path());
        child->setProcessEnvironment(environment);
        // Standard output stays with the parent, which counts the saves in it; error output goes
        // straight through.
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=") + self});
        return child;
    };

    int problemCount = 0;
    int killed = 0;
    int saves = 0;
    QElapsedTimer total;
    total.start();
    std::unique_ptr<QProcess> child = startChild(0);
    for (int round = 0; round < kills; ++round) {
        ASSERT_TRUE(child->waitForStarted(10000));
        // Once the child saved, a kill at a random moment of what follows.
        QByteArray said;
        QElapsedTimer wait;
        wait.start();
        // Waits for the first reported save, at most 30 seconds, and stops early if the child has
        // ended.
        while (SavesIn(said) == 0 && wait.elapsed() < 30000 && child->state() == QProcess::Running) {
            child->waitForReadyRead(20);
            said += child->readAllStandardOutput();
        }
        ASSERT_GT(SavesIn(said), 0) << "the child never saved";
        // Up to 149 ms after the first save was seen, so kills land at different points of the
        // saves that follow.
        QThread::msleep(random.bounded(150));
        ::kill(pid_t(child->processId()), SIGKILL);
        child->waitForFinished(10000);
        // Picks up what the child still reported between the last read and its end, so the count
        // of saves is complete.
        said += child->readAllStandardOutput();
        saves += SavesIn(said);
        // Qt reports a process ended by a signal as a crash. A child that had finished by itself
        // is not counted, and the comparison with kills at the end then fails.
        if (child->exitStatus() == QProcess::CrashExit)
            ++killed;
        // Started before the check to save time, which works because the next round uses the other
        // folder. After the last round no child is left.
        child = round + 1 < kills ? startChild(round + 1) : nullptr;

        // The fresh start in the folder of the killed child.
        ScopedEnv common("TERVAN_COMMON_APPDATA", roots[round % 2].path());
        // All three clean-ups run before Problems(), which reports any file still in the staging
        // or journal folders.
        StoredPair::Recover();
        StagingArea::RemoveLeftovers();
        VolumeImportJob::RemoveLeftovers();
        QStringList problems = Problems(TNewTools().GetClientDataDir(false));
        problems << PageProblems();
        // Failures are added without leaving the loop, so later rounds still run and the printed
        // total covers the whole lane.
        for (const QString& problem : problems)
            ADD_FAILURE() << "kill " << round << ": " << problem.toStdString() << " (the child said: "
                          << said.replace('\n', ", ").toStdString() << ")";
        problemCount += int(problems.size());
    }
    std::printf("paired saves, lane %d: %d kills, %d saves completed, %d problems found, %lld ms\n", lane, killed,
                saves, problemCount, static_cast<long long>(total.elapsed()));
    EXPECT_EQ(killed, kills);
    EXPECT_EQ(problemCount, 0);
}

// Four lanes to match the division by 4 in the test; changing one alone would change the total
// number of kills.
INSTANTIATE_TEST_SUITE_P(Lanes, PairedSaveKills, ::testing::Values(0, 1, 2, 3));
