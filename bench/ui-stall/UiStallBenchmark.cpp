// The window's longest stall while it works: a 5 ms timer on the user
// interface thread records the longest gap between its ticks in each phase.
// The shell phases run the program's real window with its real parts (device
// frames, pages, navigation, overview, confirmation, transfers); only the
// server is the in-process test server on 127.0.0.1, which answers the calls
// the window makes after a delay, as a slow line would. Phases:
//   image     leave an image page with a new 3000×2000 16-bit picture for the
//             next page (the move must happen before the encode ends)
//   document  import a 12-page scanned PDF of about 50 MB into a document page
//   typing    type 20 characters into a 3D page's missing-image reason while
//             its defect update waits for the server
//   send      send a seeded device through the main window and let the report go up
//   login     sign in through the login frame to the demo practice (3 devices):
//             token check, e-mail record, index, upload states, user, until the
//             overview has been on screen for half a second
//   login30   the same for a practice of 30 devices (the demo entries copied
//             with new ids), half of them with their files stored
//   open      on the signed-in window (demo practice), open the first device
//             from the overview: its frame and pages are built then
//   import    on its first image page, import a 3000×3000 16-bit DICOM until
//             the page shows it
//   zoom      then click "Zoom +" on that page three times
//   open30    on the signed-in window (1366×768) of a practice of 30 devices,
//             every one with all its files stored (images, documents, 2D
//             patient images, volumes of 120 slices, side files): open each
//             device from the overview in turn until its pages have settled
//   leave30   ... and leave each one again for the overview
//   png       on that window, import a 3000×3000 16-bit PNG into the first
//             device's first image page (which has its stored picture)
//   pdf       then a scanned PDF of about 50 MB into its first document page
//             (which has its stored document: the new pages join it)
// Prints the stall per phase and its ratio to the 100 ms budget (target <= 1),
// the openings and leavings per device, and the machine's load at the start
// and the end (a loaded machine stretches every stall).
// Phases named on the command line run alone (e.g. bench_ui_stall login30).
#include "foundation/core/Clock.h"
#include "foundation/core/SharedConstants.h"
#include "foundation/core/TNewTools.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/FontSubstitutions.h"
#include "foundation/ui/UiServices.h"
#include "imaging/io/ImagingLibrary.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "foundation/settings/ClientSettingsIni.h"
#include "imaging/view/ImageView.h"
#include "server/frames/TfrmLogin.h"
#include "shell/TfmBRQClientMain.h"
#include "shell/DeviceFrameAdapter.h"
#include "tests/support/DemoDeviceSeeder.h"
#include "tests/support/DicomFixtureWriter.h"
#include "tests/support/GeneratedPractice.h"
#include "tests/support/RestTestEnvironment.h"
#include "wizard/PaintBox.h"
#include "wizard/TfrmDeviceTest.h"
#include "wizard/TfrmBRQDeviceKonstanzTest.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmBRQDokumentationTest.h"
#include "wizard/TfrmPatientImageTest3D.h"

#include "foundation/core/BackgroundTask.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using tervan::testserver::Endpoint;

namespace {

constexpr int kBudgetMs = 100;
constexpr int kReplyDelayMs = 2000;

// The longest stretch of work on the user interface thread in one event
// delivery (the innermost one: a nested event loop ends its outer stretch),
// counted in the thread's processor time. Beside the phase's stall it tells
// the program's own work from time the loaded machine gave the thread no
// processor. With TERVAN_STALL_TRACE=<ms> set, every stretch longer than that
// (wall time) is printed with its processor time, event and receiver.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (!m_clock.isValid())
            m_clock.start();
        const Moment now = Now();
        if (!m_stack.empty())
            Close(m_stack.back(), now);
        m_stack.push_back({receiver ? receiver->metaObject()->className() : "?", int(event->type()), now});
        const bool result = QApplication::notify(receiver, event);
        Close(m_stack.back(), Now());
        m_stack.pop_back();
        if (!m_stack.empty())
            m_stack.back().since = Now();
        return result;
    }
    static qint64 TakeLongestStretch()
    {
        auto* self = static_cast<TracingApplication*>(QCoreApplication::instance());
        const qint64 longest = self->m_longestCpu;
        self->m_longestCpu = 0;
        return longest;
    }

private:
    struct Moment {
        qint64 wallMs;
        qint64 cpuUs;
    };
    struct Delivery {
        const char* receiver;
        int type;
        Moment since;
    };
    Moment Now() const
    {
        timespec cpu {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return {m_clock.elapsed(), qint64(cpu.tv_sec) * 1000000 + cpu.tv_nsec / 1000};
    }
    void Close(const Delivery& d, const Moment& now)
    {
        static const int limit = qEnvironmentVariableIntValue("TERVAN_STALL_TRACE");
        const qint64 cpuMs = (now.cpuUs - d.since.cpuUs) / 1000;
        m_longestCpu = std::max(m_longestCpu, cpuMs);
        if (limit > 0 && now.wallMs - d.since.wallMs > limit)
            std::fprintf(stderr, "stall %lld ms (%lld ms processor): event %d to %s\n",
                         static_cast<long long>(now.wallMs - d.since.wallMs), static_cast<long long>(cpuMs), d.type,
                         d.receiver);
    }
    QElapsedTimer m_clock;
    std::vector<Delivery> m_stack;
    qint64 m_longestCpu = 0;
};

// No desktop: questions take their default button (as a user who clicks
// through), notices and opened files are only noted.
class BenchUiServices : public UiServices {
public:
    BenchUiServices() { UiServices::SetCurrent(this); }
    ~BenchUiServices() override { UiServices::SetCurrent(nullptr); }
    QMessageBox::StandardButton Ask(QWidget*, const QString& text, QMessageBox::StandardButtons,
                                    QMessageBox::StandardButton defaultButton, QMessageBox::Icon) override
    {
        last = text;
        return defaultButton;
    }
    void Notify(QWidget*, const QString& text, QMessageBox::Icon) override { last = text; }
    bool OpenUrl(const QUrl&) override { return true; }
    bool StartDetached(const QString&, const QStringList&) override { return true; }
    QStringList OpenFiles(QWidget*, const QString&, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    // The last question or notice, for a phase that did not finish.
    static QString LastText() { return Current().last; }
    static BenchUiServices& Current() { return static_cast<BenchUiServices&>(UiServices::Current()); }
    QString last;
};

// The longest gap between two ticks of a 5 ms timer.
class StallWatch : public QObject {
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    }
    void Start()
    {
        m_worst = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    qint64 Stop()
    {
        Tick();
        m_timer.stop();
        return m_worst;
    }

private:
    void Tick()
    {
        const qint64 now = m_clock.elapsed();
        m_worst = std::max(m_worst, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// Runs the event loop until done() or the limit; true when done.
bool Spin(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    // The watchdog's ticks (5 ms) wake the loop; no busy waiting that would steal a core.
    QTimer wake;
    wake.start(5);
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

void SpinFor(int ms)
{
    Spin([] { return false; }, ms);
}

// The longest single stretch of work of the last measured phase.
qint64& LastLongestStretch()
{
    static qint64 longest = -1;
    return longest;
}

// Starts action from the event loop (as a click would) and measures until done().
qint64 Measure(StallWatch& watch, const std::function<void()>& action, const std::function<bool()>& done,
               int limitMs, bool* finished)
{
    watch.Start();
    SpinFor(50);
    TracingApplication::TakeLongestStretch();
    QTimer::singleShot(0, action);
    *finished = Spin(done, limitMs);
    LastLongestStretch() = TracingApplication::TakeLongestStretch();
    return watch.Stop();
}

struct Phase {
    explicit Phase(const char* phaseName) : name(phaseName) {}
    const char* name;
    qint64 stallMs = -1;
    // The processor time of the longest stretch in one event delivery: the
    // program's own share of the stall.
    qint64 workMs = -1;
    bool finished = false;
    QString note;
};

std::unique_ptr<TBRQZyklusDeviceEntryClass> Entry(int key, int defectType, int defectId)
{
    auto entry = std::make_unique<TBRQZyklusDeviceEntryClass>();
    entry->praxisid = QStringLiteral("P-1");
    entry->zyklusgeraetid = QStringLiteral("ZG-%1").arg(key);
    entry->zyklusid = QStringLiteral("Z1");
    entry->zyklus = QStringLiteral("K");
    entry->folge = 3;
    entry->geraetid = QStringLiteral("G%1").arg(key);
    entry->DeviceEntry.DeviceTypEntry.keynr = key;
    if (defectType > 0) {
        BRQClient::_BRQ_MAENGEL_STRUCT_EX defect;
        defect.testtyp = defectType;
        defect.Mangel.id = defectId;
        defect.Mangel.status = dfDefectFound;
        defect.Mangel.mangel_text = QStringLiteral("Begründung fehlt");
        entry->mangelliste = {defect};
    }
    entry->BuildTestDevice();
    return entry;
}

bool WriteLargeDicom(const QString& path, int columns, int rows, const QByteArray& modality = "PX")
{
    DicomFixture f;
    f.columns = columns;
    f.rows = rows;
    f.bitsAllocated = 16;
    f.bitsStored = 16;
    QRandomGenerator random(7);
    f.pixels = DicomFixtureWriter::GrayPixels(columns, rows, 1, 16, [&random](int x, int y, int) {
        // Anatomy-like ramps with sensor noise: JPEG 2000 has real work to do.
        return std::uint32_t((x * 13 + y * 7) % 50000 + random.bounded(2000));
    });
    f.Add(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.10.1.99");
    f.Add(0x0008, 0x0020, "DA", "");
    f.Add(0x0008, 0x0022, "DA", QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd")).toLatin1());
    f.Add(0x0008, 0x0032, "TM", "101500");
    f.Add(0x0008, 0x0060, "CS", modality);
    f.Add(0x0010, 0x0010, "PN", "Muster^Max");
    QDir().mkpath(QFileInfo(path).absolutePath());
    return DicomFixtureWriter::WriteFile(f, path);
}

// 12 scanned pages of noise-like content, together about 50 MB.
bool WriteScannedPdf(const QString& path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(200);
    QPainter painter(&writer);
    QRandomGenerator random(11);
    for (int page = 0; page < 12; ++page) {
        if (page > 0)
            writer.newPage();
        QImage scan(1654, 2339, QImage::Format_RGB32);
        for (int y = 0; y < scan.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(scan.scanLine(y));
            for (int x = 0; x < scan.width(); ++x)
                line[x] = random.generate() | 0xFF000000u;
        }
        painter.drawImage(QRect(0, 0, writer.width(), writer.height()), scan);
    }
    painter.end();
    return QFileInfo(path).size() > 0;
}

// A returning user's settings: the welcome dialog switched off and both
// tutorials seen, so no modal dialog stands between the login and the overview.
void QuietStart()
{
    ClientSettingsIni::WriteBool(QStringLiteral("System"), QStringLiteral("DontShowWelcomeScreen"), true);
    ClientSettingsIni::WriteBool(QStringLiteral("Tutorials"), QStringLiteral("8"), true);
    ClientSettingsIni::WriteBool(QStringLiteral("Tutorials"), QStringLiteral("13"), true);
}

// The overview is on screen and the start has ended.
bool OverviewShown(const TfmBRQClientMain& window)
{
    return window.PraxisInfo() && window.DjangoUser() && window.DevicesOverview()
        && window.DevicesOverview()->Widget()->isVisible() && window.StatusText().isEmpty();
}

Phase ImagePhase(StallWatch& watch, RestTestEnvironment& env)
{
    Phase phase("image");
    auto entry = Entry(20, 0, 0);
    TBRQTestDeviceClass* device = entry->TestDevice.get();
    TBRQTestClass* item = device ? device->FindTestByType(ttUraufnahme) : nullptr;
    const QString source = env.Root() + QStringLiteral("/bench/large.dcm");
    if (!item || !device->FindTestByType(ttKonstanzImage1) || !WriteLargeDicom(source, 3000, 2000)) {
        phase.note = QStringLiteral("fixture not made");
        return phase;
    }
    // Two image pages in a rubric: "Weiter" leaves the first for the second.
    auto container = std::make_unique<TfrmBRQTestCollectionSub>(nullptr);
    container->Factory = [](TBRQTestClass*, QWidget* sheet) -> TfrmBRQTestSub* {
        return new TfrmBRQDeviceKonstanzTest(sheet);
    };
    container->resize(1400, 900);
    container->AddPage(item);
    container->AddPage(device->FindTestByType(ttKonstanzImage1));
    container->show();
    auto* page = qobject_cast<TfrmBRQDeviceKonstanzTest*>(container->FindPageByType(ttUraufnahme));
    Spin([&] { return !page->IsLoading() && !page->IsImportPending(); }, 60000);
    page->ImportFile(source);
    Spin([&] { return !page->IsLoading() && !page->IsImportPending(); }, 120000);
    const QString stored = item->GetTestFilePath(ttUraufnahme, false);
    QFile::remove(stored);
    QFile::remove(TBRQTestClass::SidecarPath(stored));
    QElapsedTimer clock;
    qint64 movedMs = -1;
    qint64 savedMs = -1;
    bool movedWhileSaving = false;
    QObject::connect(page, &TfrmBRQTestSub::SaveEnded, page, [&] { savedMs = clock.elapsed(); });
    phase.stallMs = Measure(
        watch,
        [&] {
            clock.start();
            container->NextPage();
            movedMs = clock.elapsed();
            movedWhileSaving = page->IsSaving() && container->ActivePage() != page;
        },
        [&] { return savedMs >= 0 && QFileInfo::exists(TBRQTestClass::SidecarPath(stored)) && !page->IsModified(); },
        120000, &phase.finished);
    phase.workMs = LastLongestStretch();
    // The move counts only when it happened before the encode ended.
    phase.finished = phase.finished && movedWhileSaving && movedMs < savedMs;
    phase.note = QStringLiteral("moved on after %1 ms, stored after %2 ms%3")
                     .arg(movedMs)
                     .arg(savedMs)
                     .arg(movedWhileSaving ? QString() : QStringLiteral(" (the move waited for the encode)"));
    SpinFor(200);
    return phase;
}

Phase DocumentPhase(StallWatch& watch, RestTestEnvironment& env)
{
    Phase phase("document");
    auto entry = Entry(20, 0, 0);
    TBRQTestClass* item = entry->TestDevice ? entry->TestDevice->FindTestByType(ttAbnahmeXray) : nullptr;
    const QString source = env.Root() + QStringLiteral("/bench/scan.pdf");
    QDir().mkpath(QFileInfo(source).absolutePath());
    if (!item || !WriteScannedPdf(source)) {
        phase.note = QStringLiteral("fixture not made");
        return phase;
    }
    phase.note = QStringLiteral("%1 MB").arg(QFileInfo(source).size() / (1024.0 * 1024.0), 0, 'f', 1);
    auto page = std::make_unique<TfrmBRQDokumentationTest>(nullptr);
    page->resize(952, 721);
    page->show();
    page->BindTest(item);
    SpinFor(100);
    bool imported = false;
    phase.stallMs = Measure(
        watch, [&] { imported = page->ImportFile(source); },
        [&] { return imported && page->IsModified() && QApplication::activeModalWidget() == nullptr; }, 180000,
        &phase.finished);
    phase.workMs = LastLongestStretch();
    SpinFor(200);
    return phase;
}

Phase SendPhase(StallWatch& watch, RestTestEnvironment& env)
{
    Phase phase("send");
    const QString serial = QStringLiteral("PX300-41877");
    const QByteArray index = GeneratedPractice::DemoIndex();
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), index.toStdString());
    QString error;
    if (!env.SignIn() || !DemoDeviceSeeder::SeedFromIndex(index, serial, Today() - 1, &error)) {
        phase.note = QStringLiteral("no seeded device: ") + error;
        return phase;
    }
    QuietStart();
    TfmBRQClientMain window;
    window.resize(1400, 900);
    window.StartSession();
    window.show();
    TBRQTestDeviceClass* device = nullptr;
    if (window.PraxisInfo()) {
        for (const auto& entry : window.PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry)
            if (entry->DeviceEntry.seriennr == serial)
                device = entry->TestDevice.get();
    }
    if (!device) {
        phase.note = QStringLiteral("device not in the session");
        return phase;
    }
    SpinFor(500);
    // The upload thread's own calls are answered at once (they leave the window
    // alone and the server lives 120 s); the report, which the window hands
    // over, is answered after 2 s.
    tervan::testserver::ScriptedReply slowReport = tervan::testserver::ScriptedReply::Json(201, "{}");
    slowReport.delayMs = kReplyDelayMs;
    env.Server().ScriptOnce(Endpoint::UploadBericht, slowReport);
    const int number = device->DeviceNumber;
    // "Senden" in the overview opens the confirmation; its "Senden" starts the upload.
    PostMessage(&window, WM_CLIENT_COMMAND, CMD_SEND_REQUEST, number);
    SpinFor(300);
    QElapsedTimer sinceReport;
    phase.stallMs = Measure(
        watch, [&] { PostMessage(&window, WM_CLIENT_COMMAND, CMD_CONFIRM_CLOSED, number); },
        [&] {
            if (device->Status == dsUploadFailed)
                return true;
            if (env.Server().RequestCount(Endpoint::UploadBericht) == 0)
                return false;
            // The report's reply comes 2 s after the server read it.
            if (!sinceReport.isValid())
                sinceReport.start();
            return sinceReport.elapsed() > kReplyDelayMs + 1000;
        },
        100000, &phase.finished);
    phase.workMs = LastLongestStretch();
    phase.finished = phase.finished && device->Status == dsSubmitted;
    if (device->Status != dsSubmitted)
        phase.note = QStringLiteral("upload failed: ") + device->UploadErrorText;
    return phase;
}

Phase TypingPhase(StallWatch& watch, RestTestEnvironment& env)
{
    Phase phase("typing");
    auto entry = Entry(40, ttPatient4, 4711);
    TBRQTestClass* item = entry->TestDevice ? entry->TestDevice->FindTestByType(ttPatient4) : nullptr;
    if (!item || !env.SignIn()) {
        phase.note = QStringLiteral("fixture not made");
        return phase;
    }
    env.Server().ClearRequests();
    auto page = std::make_unique<TfrmPatientImageTest3D>(nullptr);
    page->resize(1200, 900);
    page->show();
    page->BindTest(item);
    page->SetMissingImageMode(true, false);
    page->edMissingImage->setFocus();
    SpinFor(100);
    env.Server().SetReplyDelay(kReplyDelayMs);
    const QString text = QStringLiteral("Gerät war defekt!!!");
    int typed = 0;
    QElapsedTimer sinceLast;
    QTimer keys;
    keys.setInterval(60); // a quick typist
    QObject::connect(&keys, &QTimer::timeout, [&] {
        if (typed >= 20) {
            keys.stop();
            return;
        }
        const QChar c = typed < text.size() ? text[typed] : QLatin1Char('.');
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(page->edMissingImage, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(page->edMissingImage, &release);
        ++typed;
        if (typed == 20)
            sinceLast.start();
    });
    phase.stallMs = Measure(
        watch, [&] { keys.start(); },
        [&] { return typed >= 20 && sinceLast.isValid() && sinceLast.elapsed() > 2 * kReplyDelayMs + 1000; }, 600000,
        &phase.finished);
    phase.workMs = LastLongestStretch();
    phase.note = QStringLiteral("%1 defect updates reached the server, reason \"%2\"")
                     .arg(env.Server().RequestCount(Endpoint::SaveMangelInfo))
                     .arg(page->edMissingImage->text());
    env.Server().SetReplyDelay(0);
    SpinFor(5000); // what is still in flight ends before the page goes
    return phase;
}

// Signs in through the login frame to a practice of `devices` devices (0: the
// demo practice as it stands), each server reply `delayMs` late.
Phase LoginPhase(const char* name, StallWatch& watch, int devices, int delayMs)
{
    Phase phase { name };
    RestTestEnvironment env;
    const QByteArray index = devices > 0 ? GeneratedPractice::Index(devices) : GeneratedPractice::DemoIndex();
    if (devices > 0 && !GeneratedPractice::SeedHalf(index)) {
        phase.note = QStringLiteral("devices not seeded");
        return phase;
    }
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), index.toStdString());
    env.Server().Script(Endpoint::UserComMail,
                        tervan::testserver::ScriptedReply::Json(
                            200, "{\"email\":\"praxis@example.org\",\"validated\":1,\"validateurl\":\"\"}"));
    QFile::remove(env.TokenFile());
    QuietStart();
    TfmBRQClientMain window;
    window.resize(1400, 900);
    window.show();
    window.StartSession(); // no stored session: the login frame, without a request
    TfrmLogin* login = window.LoginFrame();
    if (!login) {
        phase.note = QStringLiteral("no login frame");
        return phase;
    }
    login->UserEdit()->setText(RestTestEnvironment::kUserName);
    login->PasswordEdit()->setText(RestTestEnvironment::kPassword);
    SpinFor(100);
    env.Server().ClearRequests();
    env.Server().SetReplyDelay(delayMs);
    QElapsedTimer clock;
    QElapsedTimer shownFor;
    qint64 shownAt = -1;
    phase.stallMs = Measure(
        watch,
        [&] {
            clock.start();
            login->DoLogin();
        },
        [&] {
            if (!OverviewShown(window))
                return false;
            if (!shownFor.isValid()) {
                shownFor.start();
                shownAt = clock.elapsed();
            }
            // What the start leaves for later runs in this half second too.
            return shownFor.elapsed() > 500;
        },
        240000, &phase.finished);
    phase.workMs = LastLongestStretch();
    const int count = window.PraxisInfo() ? int(window.PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry.size()) : 0;
    int built = 0;
    for (IDeviceFrame* frame : window.DeviceFrames())
        if (auto* adapter = dynamic_cast<DeviceFrameAdapter*>(frame); adapter && !adapter->IsBuildPending())
            ++built;
    phase.note = QStringLiteral("%1 devices, overview after %2 ms; %3 server calls answered after %4 ms each; "
                                "%5 frames built")
                     .arg(count)
                     .arg(shownAt)
                     .arg(env.Server().Requests().size())
                     .arg(delayMs)
                     .arg(built);
    env.Server().SetReplyDelay(0);
    return phase;
}

// The demo practice signed in; the first device's first image page gets a
// 3000×3000 16-bit intraoral DICOM (the modality the device expects), then
// "Zoom +" is clicked three times on it.
std::vector<Phase> ImageViewPhases(StallWatch& watch, bool openWanted, bool importWanted, bool zoomWanted)
{
    Phase open("open");
    Phase import("import");
    Phase zoom("zoom");
    std::vector<Phase> phases;
    const auto result = [&]() {
        if (openWanted)
            phases.push_back(open);
        if (importWanted)
            phases.push_back(import);
        if (zoomWanted)
            phases.push_back(zoom);
        return phases;
    };
    RestTestEnvironment env;
    const QString source = env.Root() + QStringLiteral("/bench/large3000.dcm");
    if (!WriteLargeDicom(source, 3000, 3000, "IO") || !env.SignIn()) {
        open.note = import.note = zoom.note = QStringLiteral("fixture not made");
        return result();
    }
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(),
                                  GeneratedPractice::DemoIndex().toStdString());
    QuietStart();
    TfmBRQClientMain window;
    window.resize(1366, 768);
    window.show();
    window.StartSession();
    Spin([&] { return OverviewShown(window); }, 60000);
    // The first device, opened as a click in the overview would; then its
    // first image page that the menu offers, as a click on its tab would.
    const int number = window.DeviceFrames().empty() || !window.DeviceFrames().front()->Device()
        ? 0
        : window.DeviceFrames().front()->Device()->DeviceNumber;
    QElapsedTimer sinceOpened;
    open.stallMs = Measure(
        watch, [&] { PostMessage(&window, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, number); },
        [&] {
            if (!window.CurrentDeviceFrame() || !window.CurrentDeviceFrame()->Widget()->isVisible())
                return false;
            if (!sinceOpened.isValid())
                sinceOpened.start();
            return sinceOpened.elapsed() > 300; // its first page painted
        },
        30000, &open.finished);
    open.workMs = LastLongestStretch();
    auto* adapter = dynamic_cast<DeviceFrameAdapter*>(window.CurrentDeviceFrame());
    open.note = QStringLiteral("device %1 opened from the overview, its frame built then").arg(number);
    TfrmBRQDeviceKonstanzTest* page = nullptr;
    if (adapter) {
        for (const _TAB_BUTTON_STRUCT& menu : adapter->Frame()->MenuList) {
            TfrmBRQTestCollectionSub* container = adapter->Frame()->CollectionOfSheet(menu.Sheet);
            for (TfrmBRQTestSub* candidate : container ? container->Pages() : QList<TfrmBRQTestSub*>())
                if (!page && candidate->metaObject() == &TfrmBRQDeviceKonstanzTest::staticMetaObject)
                    page = static_cast<TfrmBRQDeviceKonstanzTest*>(candidate);
        }
    }
    if (page) {
        PostMessage(&window, WM_CLIENT_COMMAND, CMD_GOTO_TEST, page->TestType());
        SpinFor(300);
    }
    if (!page || !page->isVisible()) {
        import.note = zoom.note = QStringLiteral("no image page on screen (device %1)").arg(number);
        return result();
    }
    Spin([&] { return !page->IsLoading() && !page->IsImportPending(); }, 60000);

    bool imported = false;
    QElapsedTimer sinceShown;
    import.stallMs = Measure(
        watch, [&] { imported = page->ImportFile(source); },
        [&] {
            if (!imported || page->IsLoading() || page->IsImportPending() || page->imgPreview->Bitmap().Width() != 3000)
                return false;
            if (!sinceShown.isValid())
                sinceShown.start();
            return sinceShown.elapsed() > 300; // painted and settled
        },
        120000, &import.finished);
    import.workMs = LastLongestStretch();
    import.note = QStringLiteral("picture %1×%2 on the page of test type %3%4")
                      .arg(page->imgPreview->Bitmap().Width())
                      .arg(page->imgPreview->Bitmap().Height())
                      .arg(page->TestType())
                      .arg(import.finished ? QString()
                                           : QStringLiteral(" (loading %1, pending %2; last asked: %3)")
                                                 .arg(page->IsLoading())
                                                 .arg(page->IsImportPending())
                                                 .arg(BenchUiServices::LastText()));
    if (!import.finished) {
        zoom.note = QStringLiteral("no picture to zoom");
        return result();
    }

    // "Zoom +" as the user clicks it, 400 ms apart.
    const auto clickZoomIn = [page] {
        BRQClient::_BRQ_BUTTON* button = page->ButtonBar.FindButtonByName(QStringLiteral("btZoomIn"));
        if (!button || !button->Visible)
            return;
        const QPointF at((button->Rect.left + button->Rect.right) / 2.0, (button->Rect.top + button->Rect.bottom) / 2.0);
        QMouseEvent up(QEvent::MouseButtonRelease, at, page->pbImage->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(page->pbImage, &up);
    };
    const double before = page->imgPreview->Zoom();
    QElapsedTimer clicks;
    int clicked = 0;
    QTimer clicker;
    clicker.setInterval(400);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        clickZoomIn();
        if (++clicked == 3)
            clicker.stop();
    });
    zoom.stallMs = Measure(
        watch,
        [&] {
            clicks.start();
            clickZoomIn();
            ++clicked;
            clicker.start();
        },
        [&] { return clicked >= 3 && clicks.elapsed() > 3 * 400 + 500; }, 60000, &zoom.finished);
    zoom.workMs = LastLongestStretch();
    zoom.finished = zoom.finished && page->imgPreview->Zoom() > before;
    zoom.note = QStringLiteral("zoom %1 % -> %2 %").arg(before, 0, 'f', 1).arg(page->imgPreview->Zoom(), 0, 'f', 1);
    return result();
}

// 3000×3000 16-bit gray, ramps with noise as a scanned film would have, so
// the PNG is not trivially small.
bool WriteLargePng(const QString& path)
{
    QImage image(3000, 3000, QImage::Format_Grayscale16);
    QRandomGenerator random(13);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint16*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = quint16((x * 11 + y * 5) % 60000 + random.bounded(4000));
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}

QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).trimmed();
}

// Every page of a frame has what it reads in the background: the stored
// pictures and documents, and nothing is saving.
bool PagesSettled(DeviceFrameAdapter* adapter)
{
    if (!adapter || adapter->IsBuildPending())
        return false;
    TfrmDeviceTest* frame = adapter->Frame();
    if (!frame)
        return false;
    for (const _TAB_BUTTON_STRUCT& menu : frame->MenuList) {
        TfrmBRQTestCollectionSub* container = frame->CollectionOfSheet(menu.Sheet);
        for (TfrmBRQTestSub* page : container ? container->Pages() : QList<TfrmBRQTestSub*>()) {
            if (page->IsSaving())
                return false;
            if (auto* image = qobject_cast<TfrmBRQDeviceKonstanzTest*>(page);
                image && (image->IsLoading() || image->IsImportPending()))
                return false;
            if (auto* document = qobject_cast<TfrmBRQDokumentationTest*>(page); document && document->IsLoadingStored())
                return false;
        }
    }
    return BackgroundTask::Pending() == 0;
}

// True once `settled()` has held for `forMs` in a row.
class SettledFor {
public:
    explicit SettledFor(int forMs) : m_forMs(forMs) {}
    bool operator()(bool settled)
    {
        if (!settled) {
            m_since.invalidate();
            return false;
        }
        if (!m_since.isValid())
            m_since.start();
        return m_since.elapsed() >= m_forMs;
    }

private:
    int m_forMs;
    QElapsedTimer m_since;
};

// The first page of exactly this kind in the frame's rubrics.
template <typename Page>
Page* FirstPage(DeviceFrameAdapter* adapter)
{
    if (!adapter || !adapter->Frame())
        return nullptr;
    for (const _TAB_BUTTON_STRUCT& menu : adapter->Frame()->MenuList) {
        TfrmBRQTestCollectionSub* container = adapter->Frame()->CollectionOfSheet(menu.Sheet);
        for (TfrmBRQTestSub* candidate : container ? container->Pages() : QList<TfrmBRQTestSub*>())
            if (candidate->metaObject() == &Page::staticMetaObject)
                return static_cast<Page*>(candidate);
    }
    return nullptr;
}

struct DeviceVisit {
    int number = 0;
    QString name;
    qint64 openMs = -1;
    qint64 openWorkMs = -1;
    qint64 leaveMs = -1;
    bool finished = false;
};

// A signed-in practice of 30 devices, every one stored complete: each device
// opened and left in turn, then a PNG and a PDF imported on the first one.
std::vector<Phase> LargePracticePhases(StallWatch& watch, const std::function<bool(const char*)>& wanted,
                                       std::vector<DeviceVisit>* visits)
{
    Phase open("open30");
    Phase leave("leave30");
    Phase png("png");
    Phase pdf("pdf");
    const bool visitWanted = wanted("open30") || wanted("leave30");
    const auto result = [&]() {
        std::vector<Phase> phases;
        for (Phase* phase : {&open, &leave, &png, &pdf})
            if (wanted(phase->name))
                phases.push_back(*phase);
        return phases;
    };
    const auto failAll = [&](const QString& note) {
        open.note = leave.note = png.note = pdf.note = note;
        return result();
    };
    // Storing 30 devices takes minutes on a loaded machine and the test server
    // lives 120 s: the files are made first, in a folder of their own that
    // becomes the environment's data folder.
    const QByteArray savedDataFolder = qgetenv("TERVAN_COMMON_APPDATA");
    const auto restore = std::shared_ptr<void>(nullptr, [savedDataFolder](void*) {
        qputenv("TERVAN_COMMON_APPDATA", savedDataFolder);
    });
    QTemporaryDir made;
    const QString madeData = made.filePath(QStringLiteral("common"));
    qputenv("TERVAN_COMMON_APPDATA", madeData.toLocal8Bit());
    const QByteArray index = GeneratedPractice::Index(30);
    constexpr int kVolumeSlices = 120;
    QString error;
    QElapsedTimer seeding;
    seeding.start();
    if (!made.isValid() || !GeneratedPractice::SeedAll(index, kVolumeSlices, &error))
        return failAll(QStringLiteral("devices not seeded: ") + error);
    std::fprintf(stderr, "30 devices stored complete in %lld ms\n", static_cast<long long>(seeding.elapsed()));
    const QString pngSource = made.filePath(QStringLiteral("bench/film3000.png"));
    const QString pdfSource = made.filePath(QStringLiteral("bench/scan50.pdf"));
    if ((wanted("png") && !WriteLargePng(pngSource)) || (wanted("pdf") && !WriteScannedPdf(pdfSource)))
        return failAll(QStringLiteral("import files not made"));
    RestTestEnvironment env;
    if (!QDir().rename(madeData, env.Root() + QStringLiteral("/common")) || !env.SignIn())
        return failAll(QStringLiteral("stored devices not moved into the data folder"));
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), index.toStdString());
    QuietStart();
    TfmBRQClientMain window;
    window.resize(1366, 768);
    window.show();
    window.StartSession();
    if (!Spin([&] { return OverviewShown(window); }, 120000))
        return failAll(QStringLiteral("the overview did not come"));
    SpinFor(500);

    std::vector<int> numbers;
    for (IDeviceFrame* frame : window.DeviceFrames())
        if (frame->Device())
            numbers.push_back(frame->Device()->DeviceNumber);
    std::sort(numbers.begin(), numbers.end());
    const auto frameOf = [&window](int number) -> DeviceFrameAdapter* {
        for (IDeviceFrame* frame : window.DeviceFrames())
            if (frame->Device() && frame->Device()->DeviceNumber == number)
                return dynamic_cast<DeviceFrameAdapter*>(frame);
        return nullptr;
    };
    const auto shownAndSettled = [&window, &frameOf](int number) {
        DeviceFrameAdapter* adapter = frameOf(number);
        return adapter && window.CurrentDeviceFrame() == adapter && adapter->isVisible() && PagesSettled(adapter);
    };
    const auto overviewAndSettled = [&window, &frameOf](int left) {
        return window.CurrentDeviceFrame() == nullptr && window.DevicesOverview()->Widget()->isVisible()
            && PagesSettled(frameOf(left));
    };

    if (visitWanted) {
        open.stallMs = leave.stallMs = open.workMs = leave.workMs = 0;
        open.finished = leave.finished = !numbers.empty();
        for (const int number : numbers) {
            DeviceVisit visit;
            visit.number = number;
            for (const auto& entry : window.PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry)
                if (entry->TestDevice && entry->TestDevice->DeviceNumber == number)
                    visit.name = entry->DeviceEntry.DeviceNameEntry.text01;
            bool opened = false;
            SettledFor openSettled(300);
            visit.openMs = Measure(
                watch, [&] { PostMessage(&window, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, number); },
                [&] { return openSettled(shownAndSettled(number)); }, 120000, &opened);
            visit.openWorkMs = LastLongestStretch();
            open.stallMs = std::max(open.stallMs, visit.openMs);
            open.workMs = std::max(open.workMs, visit.openWorkMs);
            bool left = false;
            SettledFor leaveSettled(300);
            visit.leaveMs = Measure(
                watch, [&] { PostMessage(&window, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 0); },
                [&] { return leaveSettled(overviewAndSettled(number)); }, 60000, &left);
            leave.stallMs = std::max(leave.stallMs, visit.leaveMs);
            leave.workMs = std::max(leave.workMs, LastLongestStretch());
            visit.finished = opened && left;
            open.finished = open.finished && opened;
            leave.finished = leave.finished && left;
            visits->push_back(visit);
        }
        const auto slowest = [visits](qint64 DeviceVisit::*field) {
            const auto it = std::max_element(visits->begin(), visits->end(),
                                             [field](const DeviceVisit& a, const DeviceVisit& b) { return a.*field < b.*field; });
            return it == visits->end() ? QString() : QStringLiteral("device %1 (%2)").arg(it->number).arg(it->name);
        };
        open.note = QStringLiteral("%1 devices, worst: %2").arg(visits->size()).arg(slowest(&DeviceVisit::openMs));
        leave.note = QStringLiteral("%1 devices, worst: %2").arg(visits->size()).arg(slowest(&DeviceVisit::leaveMs));
    }

    if (!wanted("png") && !wanted("pdf"))
        return result();
    // The first device, with an image page and a document page, both stored.
    const int first = numbers.empty() ? 0 : numbers.front();
    PostMessage(&window, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, first);
    SettledFor firstSettled(300);
    Spin([&] { return firstSettled(shownAndSettled(first)); }, 120000);
    DeviceFrameAdapter* adapter = frameOf(first);
    auto* imagePage = FirstPage<TfrmBRQDeviceKonstanzTest>(adapter);
    auto* documentPage = FirstPage<TfrmBRQDokumentationTest>(adapter);

    if (wanted("png")) {
        if (imagePage) {
            PostMessage(&window, WM_CLIENT_COMMAND, CMD_GOTO_TEST, imagePage->TestType());
            SettledFor pageSettled(300);
            Spin([&] { return imagePage->isVisible() && pageSettled(PagesSettled(adapter)); }, 60000);
        }
        if (!imagePage || !imagePage->isVisible()) {
            png.note = QStringLiteral("no image page on screen (device %1)").arg(first);
        } else {
            bool imported = false;
            SettledFor shown(300);
            png.stallMs = Measure(
                watch, [&] { imported = imagePage->ImportFile(pngSource); },
                [&] {
                    return shown(imported && !imagePage->IsLoading() && !imagePage->IsImportPending()
                                 && imagePage->imgPreview->Bitmap().Width() == 3000 && imagePage->IsModified());
                },
                120000, &png.finished);
            png.workMs = LastLongestStretch();
            png.note = QStringLiteral("%1 MB PNG, picture %2×%3 on the page of test type %4%5")
                           .arg(QFileInfo(pngSource).size() / (1024.0 * 1024.0), 0, 'f', 1)
                           .arg(imagePage->imgPreview->Bitmap().Width())
                           .arg(imagePage->imgPreview->Bitmap().Height())
                           .arg(imagePage->TestType())
                           .arg(png.finished ? QString()
                                             : QStringLiteral(" (last asked: %1)").arg(BenchUiServices::LastText()));
        }
    }

    if (wanted("pdf")) {
        if (documentPage) {
            // Leaving the image page stores the new picture first.
            PostMessage(&window, WM_CLIENT_COMMAND, CMD_GOTO_TEST, documentPage->TestType());
            SettledFor pageSettled(500);
            Spin([&] { return documentPage->isVisible() && pageSettled(PagesSettled(adapter)); }, 120000);
        }
        if (!documentPage || !documentPage->isVisible()) {
            pdf.note = QStringLiteral("no document page on screen (device %1)").arg(first);
        } else {
            const int before = documentPage->PageCount();
            bool imported = false;
            SettledFor shown(300);
            pdf.stallMs = Measure(
                watch, [&] { imported = documentPage->ImportFile(pdfSource); },
                [&] {
                    return shown(imported && documentPage->IsModified() && QApplication::activeModalWidget() == nullptr
                                 && BackgroundTask::Pending() == 0);
                },
                180000, &pdf.finished);
            pdf.workMs = LastLongestStretch();
            pdf.note = QStringLiteral("%1 MB PDF, pages %2 -> %3 on the page of test type %4%5")
                           .arg(QFileInfo(pdfSource).size() / (1024.0 * 1024.0), 0, 'f', 1)
                           .arg(before)
                           .arg(documentPage->PageCount())
                           .arg(documentPage->TestType())
                           .arg(pdf.finished ? QString()
                                             : QStringLiteral(" (last asked: %1)").arg(BenchUiServices::LastText()));
        }
    }
    // What the imports left unsaved is dropped with the window; nothing waits on it.
    SpinFor(500);
    return result();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TERVAN_TEST", "1");
    TracingApplication app(argc, argv);
    InstallFontSubstitutions();
    ImagingLibrary::Initialise();
    BenchUiServices ui;
    StallWatch watch;

    QStringList only;
    for (int i = 1; i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);
    const auto wanted = [&only](const char* name) { return only.isEmpty() || only.contains(QLatin1String(name)); };

    const QString loadAtStart = LoadAverage();
    std::printf("load at start: %s\n", qUtf8Printable(loadAtStart));
    std::fflush(stdout);
    std::vector<Phase> phases;
    std::vector<DeviceVisit> visits;
    {
        RestTestEnvironment env;
        if (wanted("image"))
            phases.push_back(ImagePhase(watch, env));
        if (wanted("document"))
            phases.push_back(DocumentPhase(watch, env));
        if (wanted("typing"))
            phases.push_back(TypingPhase(watch, env));
    }
    if (wanted("send")) {
        RestTestEnvironment env;
        phases.push_back(SendPhase(watch, env));
    }
    if (wanted("login"))
        phases.push_back(LoginPhase("login", watch, 0, kReplyDelayMs));
    // 30 upload states one after another: a shorter delay keeps the run short;
    // the window waits for none of them.
    if (wanted("login30"))
        phases.push_back(LoginPhase("login30", watch, 30, 200));
    if (wanted("open") || wanted("import") || wanted("zoom"))
        for (Phase& phase : ImageViewPhases(watch, wanted("open"), wanted("import"), wanted("zoom")))
            phases.push_back(phase);
    if (wanted("open30") || wanted("leave30") || wanted("png") || wanted("pdf"))
        for (Phase& phase : LargePracticePhases(watch, wanted, &visits))
            phases.push_back(phase);

    std::printf("%-10s %12s %10s %12s  %s\n", "phase", "stall [ms]", "/ budget", "work [ms]", "note");
    bool allWithin = true;
    for (const Phase& phase : phases) {
        const double ratio = phase.stallMs < 0 ? -1.0 : double(phase.stallMs) / kBudgetMs;
        allWithin = allWithin && phase.finished && phase.stallMs >= 0 && phase.stallMs <= kBudgetMs;
        std::printf("%-10s %12lld %10.2f %12lld  %s%s\n", phase.name, static_cast<long long>(phase.stallMs), ratio,
                    static_cast<long long>(phase.workMs),
                    phase.finished ? "" : "(did not finish) ", qUtf8Printable(phase.note));
    }
    std::printf("budget %d ms per phase: %s\n", kBudgetMs, allWithin ? "kept" : "exceeded");
    if (!visits.empty()) {
        std::printf("\n%-7s %-24s %10s %10s %12s\n", "device", "name", "open [ms]", "work [ms]", "leave [ms]");
        for (const DeviceVisit& visit : visits)
            std::printf("%-7d %-24s %10lld %10lld %12lld%s\n", visit.number, qUtf8Printable(visit.name),
                        static_cast<long long>(visit.openMs), static_cast<long long>(visit.openWorkMs),
                        static_cast<long long>(visit.leaveMs), visit.finished ? "" : "  (did not finish)");
    }
    std::printf("load at start: %s\nload at end:   %s\n", qUtf8Printable(loadAtStart), qUtf8Printable(LoadAverage()));
    return 0;
}
