/*
 * Writes small DICOM source files, makes patient image pages bound to model items, drives their
 * edits by key events and reads back what a commit stored. A SourceSpec describes a file,
 * SourceDicom turns it into tags and pixels, and WriteSource puts it on disk. PatientPageFixture
 * ties this together: Source gives a path, MakePage a bound page, and Import runs the file through
 * the page while WaitIdle keeps the event loop turning. The fixture owns the pages until TearDown,
 * so tests work with plain pointers.
 */
#pragma once

#include "tests/support/ApplicationThreadDecoderCheck.h"
#include "tests/model/TestModelFixture.h"
#include "tests/support/DicomFixtureWriter.h"
#include "tests/wizard/WizardTestSupport.h"

#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "imaging/io/ImageLoader.h"
#include "model/TBRQTestPatientImageClass.h"
#include "model/TBRQTestPatientImagesClass.h"
#include "wizard/TfrmPatientImageTest2D.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

namespace patienttest {

using namespace testmodel;
using namespace wizardtest;

// A gray DICOM image as a practice's X-ray software would export it: the
// patient's real name with umlauts, Latin-1 texts, acquisition date.
struct SourceSpec {
    // Empty leaves out acquisition date and time altogether, unlike an empty birth date, which is
    // still written as an empty element.
    QByteArray acquisitionDate = "20250701";
    QByteArray patientId = "SRC-77";
    QByteArray birthDate = "19800115";
    QByteArray reason;        // (0040,1002)
    QByteArray characterSet = "ISO_IR 100";
    bool name = true;
    // Shifts the gray values and ends the instance UID, so files with different small seeds are
    // distinct images.
    int seed = 0;

    SourceSpec& Acquired(const QByteArray& date) { acquisitionDate = date; return *this; }
    SourceSpec& Born(const QByteArray& date) { birthDate = date; return *this; }
    SourceSpec& Reason(const QByteArray& text) { reason = text; return *this; }
    // Changes the declared set only. The text bytes stay Latin-1, so a made-up name such as ISO_IR
    // 999 leaves the umlauts undecodable.
    SourceSpec& Charset(const QByteArray& set) { characterSet = set; return *this; }
};

inline const QByteArray& SourceNameLatin1()
{
    static const QByteArray name("M\xFCller^J\xF6rg");
    return name;
}

inline DicomFixture SourceDicom(const SourceSpec& spec)
{
    DicomFixture f;
    f.columns = 64;
    f.rows = 48;
    f.bitsAllocated = 16;
    f.bitsStored = 12;
    const int seed = spec.seed;
    // Values fit the 12 stored bits: with seed 0 the last pixel is 63 * 37 + 47 * 11 = 2848, and
    // the modulo keeps larger seeds below 4096.
    f.pixels = DicomFixtureWriter::GrayPixels(64, 48, 1, 16, [seed](int x, int y, int) {
        return std::uint32_t((x * 37 + y * 11 + seed * 7) % 4096);
    });
    f.Add(0x0008, 0x0005, "CS", spec.characterSet);
    f.Add(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.10.2." + QByteArray::number(seed + 1));
    // Study date and time are present but empty, so the acquisition date is the only filled date
    // of the image itself.
    f.Add(0x0008, 0x0020, "DA", QByteArray());
    f.Add(0x0008, 0x0030, "TM", QByteArray());
    if (!spec.acquisitionDate.isEmpty()) {
        f.Add(0x0008, 0x0022, "DA", spec.acquisitionDate);
        f.Add(0x0008, 0x0032, "TM", "101500");
    }
    f.Add(0x0008, 0x0060, "CS", "CR"); // expected on every 2D device
    f.Add(0x0008, 0x1030, "LO", "R\xF6ntgen f\xFCr Befund");
    if (spec.name)
        f.Add(0x0010, 0x0010, "PN", SourceNameLatin1());
    f.Add(0x0010, 0x0020, "LO", spec.patientId);
    f.Add(0x0010, 0x0030, "DA", spec.birthDate);
    if (!spec.reason.isEmpty())
        f.Add(0x0040, 0x1002, "LO", spec.reason);
    return f;
}

inline bool WriteSource(const QString& path, const SourceSpec& spec = SourceSpec())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return DicomFixtureWriter::WriteFile(SourceDicom(spec), path);
}

inline DicomTagList StoredTags(const QString& path)
{
    const ApplicationThreadDecoderCheck::Allow direct; // the test's own look at the file
    DicomTagList tags;
    ImageLoader::ReadDicomHeader(path, &tags);
    return tags;
}

// True when the file's bytes hold the source patient's name in any of its encodings.
inline bool HoldsSourceName(const QString& path)
{
    const QByteArray bytes = ReadBytes(path);
    // Both name parts are looked for on their own, as one-byte Latin-1 (ü is FC) and as UTF-8 (ü
    // is C3 BC).
    return bytes.contains(QByteArray("M\xFCller")) || bytes.contains(QStringLiteral("Müller").toUtf8()) ||
           bytes.contains(QByteArray("J\xF6rg")) || bytes.contains(QStringLiteral("Jörg").toUtf8());
}

// Returns false after 30 seconds. Events posted to this thread are only delivered while its loop
// runs, so a plain sleep would not do.
inline bool WaitIdle(const TfrmBRQDeviceKonstanzTest& page)
{
    QElapsedTimer timer;
    timer.start();
    while (page.IsLoading() || page.IsImportPending()) {
        if (timer.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    // One more round delivers what the last step may have posted.
    QCoreApplication::processEvents();
    return true;
}

// Types into an edit key by key, as the keyboard does.
inline void Type(QLineEdit* edit, const QString& text)
{
    for (const QChar c : text) {
        // Key code 0 with a text: the edit inserts it at the cursor and reports it as user input,
        // which setText() does not do.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

// Replaces an edit's text as a user does: select all, then type.
inline void Retype(QLineEdit* edit, const QString& text)
{
    // The first key replaces the selection. An empty text sends no key and leaves the old text
    // standing, so use clear() for that.
    edit->selectAll();
    Type(edit, text);
}

// Stands in for the main window: records the command messages the pages post.
class CommandRecorder : public QObject {
public:
    // Use one recorder at a time: the destructor resets the main form to null, not to an earlier
    // one.
    CommandRecorder() { SetApplicationMainForm(this); }
    ~CommandRecorder() override { SetApplicationMainForm(nullptr); }

    bool event(QEvent* e) override
    {
        if (e->type() == WindowMessageEvent::Type()) {
            const auto* message = static_cast<WindowMessageEvent*>(e);
            if (message->Message() == WM_CLIENT_COMMAND)
                commands.push_back({int(message->WParam()), message->LParam()});
            // Other window messages are consumed as well, but not recorded.
            return true;
        }
        return QObject::event(e);
    }
    // Delivers what was posted so far.
    void Flush() { QCoreApplication::sendPostedEvents(this); }

    struct Command {
        int code;
        qint64 argument;
    };
    std::vector<Command> commands;
};

// A checklist, sources in a private folder, answering UI services.
class PatientPageFixture : public TestModelFixture {
protected:
    void SetUp() override
    {
        TestModelFixture::SetUp();
        ASSERT_TRUE(m_sources.isValid());
    }

    void TearDown() override
    {
        // Pages go first because they are bound to test items of the model.
        m_pages.clear();
        TestModelFixture::TearDown();
    }

    QString Source(const QString& name, const SourceSpec& spec = SourceSpec())
    {
        const QString path = m_sources.filePath(name);
        EXPECT_TRUE(WriteSource(path, spec));
        return path;
    }

    static TBRQTestPatientImageClass* Item(TBRQTestDeviceClass* device, int type)
    {
        // Null when the device has no test of this type or the test is of another class.
        return dynamic_cast<TBRQTestPatientImageClass*>(device->FindTestByType(type));
    }

    template <class Page = TfrmPatientImageTest2D>
    Page* MakePage(TBRQTestDeviceClass* device, int type)
    {
        auto page = std::make_unique<Page>(nullptr);
        page->resize(1200, 900);
        page->BindTest(Item(device, type));
        Page* raw = page.get();
        // Moving the owner, here or when the vector grows, leaves the page where it is, so the raw
        // pointer holds until TearDown.
        m_pages.push_back(std::move(page));
        return raw;
    }

    // Imports a file and waits until the page accepted or refused it.
    static bool Import(TfrmPatientImageTest2D* page, const QString& path)
    {
        // True means the import was taken up and has ended, not that the image was accepted.
        return page->ImportFile(path) && WaitIdle(*page);
    }

    static QString StoredPath(TfrmPatientImageTest* page)
    {
        return page->Test()->GetTestFilePath(page->TestType(), false);
    }

    // Fills what a passing page needs on an intraoral device.
    static void FillPatient(TfrmPatientImageTest2D* page, const QString& id = QStringLiteral("A-17"))
    {
        // Replaces imported values such as SRC-77. The other three are fixed, and tests compare
        // with them literally.
        Retype(page->edPatID, id);
        Retype(page->edGebTag, QStringLiteral("17.05.1970"));
        Retype(page->edZahnNr, QStringLiteral("16"));
        Retype(page->edIndikation, QStringLiteral("Karies Regio 16"));
    }

    // Members are destroyed in reverse order, so any pages left over still go before the UI
    // services and the folder.
    QTemporaryDir m_sources;
    RecordingUiServices m_ui;
    std::vector<std::unique_ptr<TfrmBRQTestSub>> m_pages;
};

} // namespace patienttest
