// Transfer benchmarks, each against its reference tool in the same run:
//   (2) uploading a device archive to the REST test server on loopback
//       vs. "curl -F" of the same file (time ratio, and the peak resident
//       memory growth of this process while it sends);
//   (3) download and extraction by the download thread vs. "curl" + "7z x".
//
//   bench_transfer [--size-mib N] [--runs N] [--upload-only | --download-only]
//   (default 1024 MiB, 2 runs each; the best run counts)
//
// The test server runs in a child process (this program with --serve), so its
// buffers do not count as this program's memory. Secrets (token, archive
// password) go to the tools through files and standard input, never through
// their command lines.

#include "foundation/core/TNewTools.h"
#include "foundation/platform/ProgramLocation.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/settings/MorlatXMLDefine.h"
#include "foundation/settings/TmorlatCloudXMLClass.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "server/archive/SevenZipArchive.h"
#include "server/rest/RestAccountSettings.h"
#include "server/rest/TBRQRestConnectionClass.h"
#include "server/transfer/TBRQDownlDeviceThread.h"
#include "server/transfer/TransferProgressPoster.h"
#include "tools/testserver/TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Measures the program's upload and download against command-line tools, all talking to the same
// local server. main either becomes that server (Serve) or runs RunBench, which starts a second
// copy of the program through the Server class and steers it with text lines over standard input
// and output. RunBench first redirects the settings and data folders into a temporary directory
// and stores a session there, then times each side in turn and keeps the best run. The token, the
// ids and the archive password must be the same for the server, the program and the tools, so they
// are set up once before the timing starts.
const QString kStammId = QStringLiteral("bench-stamm-2f6c1d0e");
const QString kUserGuid = QStringLiteral("9f0e2b7c-bench-user");
constexpr int kUserId = 42;

// ---- child: the test server ------------------------------------------------

int Serve()
{
    using namespace tervan::testserver;
    TestServer::Options options;
    options.lifetimeSeconds = 0;
    TestServer server(options);
    // A fixed answer: the built-in model would keep a copy of every upload.
    server.Script(Endpoint::UploadVault, ScriptedReply::Json(201, "{\"message\":\"ok\"}"));
    DemoUser user;
    user.username = "bench";
    user.password = "bench";
    user.userId = kUserId;
    user.guid = kUserGuid.toStdString();
    server.AddUser(user);
    std::string error;
    // The first output line is a handshake: "port N" on success, anything else makes Server::Start
    // fail. std::endl matters here, because output to a pipe is buffered and the parent would wait
    // for a line that was never flushed.
    if (!server.Start(&error)) {
        std::cout << "error " << error << std::endl;
        return 1;
    }
    std::cout << "port " << server.Port() << std::endl;
    std::string line;
    // Handles one command per line and answers each with "ok", so the parent knows it has taken
    // effect before it goes on. The loop ends when the parent closes the pipe, which is the normal
    // way to stop the server.
    while (std::getline(std::cin, line)) {
        // rfind with position 0 matches only at the start of the line. The lengths 6 here and 8
        // below skip the command word and its space, so the rest of the line, spaces included, is
        // the argument.
        if (line.rfind("token ", 0) == 0) {
            server.AddToken(line.substr(6), kUserId);
        } else if (line.rfind("archive ", 0) == 0) {
            std::ifstream file(line.substr(8), std::ios::binary);
            std::ostringstream bytes;
            bytes << file.rdbuf();
            server.SetDeviceArchive("G1", 0, bytes.str());
        } else if (line == "clear") {
            server.ClearRequests();
        }
        std::cout << "ok" << std::endl;
    }
    server.Stop();
    return 0;
}

// ---- parent -----------------------------------------------------------------

qint64 StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    // A line such as "VmRSS:    40000 kB" gives 40000: stoll skips the leading blanks and stops at
    // the unit. A field that isn't found gives -1.
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    }
    return -1;
}

// Restarts the peak-RSS count (Linux: "5" to clear_refs).
void ResetPeakRss()
{
    // The temporary stream is flushed and closed at the end of this statement, so the reset is
    // done before the caller takes its first sample.
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool WriteRandomFile(const QString& path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Random content can hardly be compressed, so the size on disk stays close to the size
    // transferred. fillRange counts 32-bit values, hence 1048576 / 4 = 262144 per block.
    QByteArray block(1 << 20, Qt::Uninitialized);
    auto* generator = QRandomGenerator::global();
    for (qint64 done = 0; done < bytes; done += block.size()) {
        generator->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        // Cuts the last block to size: 2.5 MiB are written as 1, 1 and 0.5 MiB.
        const qint64 n = std::min<qint64>(block.size(), bytes - done);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// Notes when the first unpacking message arrives, to split download and extraction.
class UnpackStartWindow : public QObject {
public:
    // Invalid until the first unpacking message. Its validity is also the flag that keeps later
    // messages from restarting it.
    QElapsedTimer unpackStart;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != WindowMessageEvent::Type())
            return QObject::event(e);
        if (static_cast<WindowMessageEvent*>(e)->Message() == WM_CRYPT_TOTAL && !unpackStart.isValid())
            unpackStart.start();
        return true;
    }
};

// The parent's handle on the server process. It uses the blocking QProcess calls, so it works
// without a running event loop, and each command waits for its answer.
class Server {
public:
    bool Start()
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments({ QStringLiteral("--serve") });
        // Errors of the child go straight to this program's error output, which leaves its
        // standard output to the line protocol.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        const QByteArray line = ReadLine();
        if (!line.startsWith("port "))
            return false;
        // "port 45123" gives 45123. Text that is not a number gives 0 and counts as a failed
        // start.
        m_port = line.mid(5).trimmed().toInt();
        return m_port > 0;
    }
    ~Server()
    {
        // Closing the pipe ends the read loop in Serve, so the child stops its server and exits by
        // itself. It is killed only if that takes longer than 30 seconds.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }
    bool Command(const QByteArray& line)
    {
        m_process.write(line + '\n');
        return ReadLine().startsWith("ok");
    }
    QString Origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString BaseUrl() const { return Origin() + QStringLiteral("/api"); }

private:
    QByteArray ReadLine()
    {
        // Waits for a whole line, since a read may deliver just part of one. Each wait may last
        // ten minutes, because loading a large archive takes time. A timeout or an ended child
        // gives an empty line, which Start and Command both treat as failure.
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(600000))
                return {};
        return m_process.readLine();
    }
    QProcess m_process;
    int m_port = 0;
};

// Runs a tool to its end and returns the wall time in seconds, including the start of the process.
// The time means something only when *ok is true, so callers check that first. The output pointer
// may be null when the text isn't needed.
double RunTool(const QString& program, const QStringList& arguments, const QByteArray& input, QByteArray* output,
               bool* ok)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        *ok = false;
        return 0;
    }
    if (!input.isEmpty())
        process.write(input);
    // Signals the end of input once the text above is written, so a tool that reads standard input
    // does not wait for more.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (output)
        *output = process.readAllStandardOutput();
    *ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!*ok)
        std::cerr << program.toStdString() << " failed: " << process.readAllStandardError().toStdString() << "\n";
    return seconds;
}

// Creates the file and hands back its path, so that a secret can be written and named in one
// expression. The file is closed on return, ready for the tool to read.
QString FileArgument(const QString& path, const QByteArray& text)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

int RunBench(qint64 sizeMiB, int runs, bool upload, bool download)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tervan-bench-XXXXXX"));
    if (!root.isValid())
        return 1;
    // The folders and the executable path are redirected before any settings or session code runs,
    // so the benchmark works in the temporary directory and leaves the user's own data alone.
    qputenv("TERVAN_COMMON_APPDATA", root.filePath(QStringLiteral("common")).toLocal8Bit());
    qputenv("TERVAN_USER_APPDATA", root.filePath(QStringLiteral("user")).toLocal8Bit());
    QDir().mkpath(root.filePath(QStringLiteral("bin")));
    SetExecutablePathForTesting(root.filePath(QStringLiteral("bin/tervan")));

    Server server;
    if (!server.Start()) {
        std::cerr << "test server did not start\n";
        return 1;
    }
    // A new random token for each start of the program. The same value goes to the server, into
    // the stored session and into curl's header file, so all requests are made as the same user.
    const QString token = QString::number(QRandomGenerator::global()->generate64(), 16);
    server.Command("token " + token.toLatin1());
    {
        TmorlatCloudXMLClass document;
        _MORLAT_CLOUD_AI_SETTINGS_STRUCT account;
        account.BaseURL = server.BaseUrl();
        // The order is open, write, save, and a failed step skips the rest. Note the different
        // success values: XML_OK for opening and saving, 1 for writing.
        if (document.OpenCloudSettings(root.filePath(QStringLiteral("bin/cnfgsvr.xml")), true, false) != MorlatXMLDefine::XML_OK
            || document.WriteServiceAccountSettings(account) != 1 || document.SaveXMLFile() != MorlatXMLDefine::XML_OK)
            return 1;
    }
    const QString dataDir = TNewTools().GetClientDataDir(true);
    if (!WriteRestSession(dataDir + QStringLiteral("/token.xml"), nullptr, token, std::nullopt, kUserGuid,
                          QString::number(kUserId)))
        return 1;

    TBRQPraxisInfoClass praxis;
    praxis.stammid = kStammId;
    // These ids are repeated literally in the curl form fields and the link query below, and Serve
    // files the archive under "G1". They must be changed together, or the two sides no longer ask
    // for the same device.
    TBRQZyklusDeviceEntryClass entry;
    entry.zyklusgeraetid = QStringLiteral("ZG1");
    entry.zyklusid = QStringLiteral("Z1");
    entry.zyklus = QStringLiteral("K");
    entry.folge = 1;
    entry.geraetid = QStringLiteral("G1");

    // Computed in 64 bits, as sizeMiB is a qint64: the default 1024 gives 1073741824, and 2048 or
    // more would overflow an int.
    const qint64 bytes = sizeMiB * 1024 * 1024;
    const QString headerFile = FileArgument(root.filePath(QStringLiteral("headers.txt")),
                                            "Authorization: Bearer " + token.toLatin1() + "\n");
    const QString stammFile = FileArgument(root.filePath(QStringLiteral("stamm.txt")), kStammId.toUtf8());

    double bestProgram = 0, bestCurl = 0;
    qint64 peakGrowthKiB = 0;
    if (upload) {
    // ---- (2) upload ----
    const QString archive = root.filePath(QStringLiteral("up/G1.vault"));
    std::cout << "Generating a " << sizeMiB << " MiB archive to upload..." << std::endl;
    if (!WriteRandomFile(archive, bytes))
        return 1;

    // A start value larger than any real time, so the first run replaces it.
    bestProgram = 1e99;
    bestCurl = 1e99;
    for (int run = 0; run < runs; ++run) {
        {
            TBRQRestConnectionClass connection;
            // Done before the timer starts, so the token check is not part of the measured upload.
            if (!connection.IsTokenValid()) {
                std::cerr << "token check failed\n";
                return 1;
            }
            // The upload thread's send step: the same call with its throttled progress callback.
            TransferProgressPoster poster(1);
            const TSendDataEvent onSend = [&poster](TBRQRestConnectionClass*, qint64 total, qint64 sent, bool&) {
                poster.PostTransfer(total, sent);
            };
            ResetPeakRss();
            // Taken after the reset, so the later peak belongs to this upload. With 40000 KiB
            // before and a peak of 52288 KiB, the growth is 12288 KiB, or 12 MiB.
            const qint64 before = StatusKiB("VmRSS");
            QElapsedTimer timer;
            timer.start();
            const int status = connection.UploadDeviceZIP(archive, &praxis, onSend, 0, &entry);
            const double seconds = timer.nsecsElapsed() / 1e9;
            const qint64 growth = StatusKiB("VmHWM") - before;
            if (status != 201) {
                std::cerr << "upload failed with " << status << "\n";
                return 1;
            }
            bestProgram = std::min(bestProgram, seconds);
            // Times keep the best run, but memory keeps the worst.
            peakGrowthKiB = std::max(peakGrowthKiB, growth);
            std::cout << "  program upload: " << seconds << " s, peak RSS growth " << growth / 1024.0 << " MiB" << std::endl;
        }
        // Sent after each upload, so that the program and curl both start with the recorded
        // requests cleared.
        server.Command("clear");
        bool ok = false;
        QByteArray code;
        const double seconds = RunTool(
            QStringLiteral("curl"),
            { QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
              QStringLiteral("%{http_code}"), QStringLiteral("-H"), QLatin1Char('@') + headerFile,
              QStringLiteral("-F"), QStringLiteral("file=@%1;type=application/zip").arg(archive),
              QStringLiteral("-F"), QStringLiteral("praxis_guid=<") + stammFile,
              QStringLiteral("-F"), QStringLiteral("zyklus_guid=Z1"), QStringLiteral("-F"), QStringLiteral("zyklus_device_guid=ZG1"),
              QStringLiteral("-F"), QStringLiteral("zyklus_kennung=K"), QStringLiteral("-F"), QStringLiteral("folge=1"),
              QStringLiteral("-F"), QStringLiteral("device_guid=G1"), QStringLiteral("-F"), QStringLiteral("mangel_id=0"),
              server.BaseUrl() + QStringLiteral("/upload-vault/") },
            {}, &code, &ok);
        if (!ok || code != "201") {
            std::cerr << "curl upload failed: " << code.toStdString() << "\n";
            return 1;
        }
        bestCurl = std::min(bestCurl, seconds);
        std::cout << "  curl -F upload: " << seconds << " s" << std::endl;
        server.Command("clear");
    }
    // Frees the disk space before the download part writes its own files of the same size.
    QFile::remove(archive);
    std::printf("\n(2) upload %lld MiB: program %.3f s, curl -F %.3f s, ratio %.3f (target <= 1.2); "
                "peak RSS growth %.1f MiB (target < 64)\n\n",
                static_cast<long long>(sizeMiB), bestProgram, bestCurl, bestProgram / bestCurl, peakGrowthKiB / 1024.0);
    }
    if (!download)
        return 0;

    // ---- (3) download and extraction ----
    const QString source = root.filePath(QStringLiteral("source"));
    const qint64 fileBytes = 64LL * 1024 * 1024;
    // Splits the amount into files of 64 MiB, the last one shorter: 1024 MiB makes 16 files, 100
    // MiB makes one of 64 and one of 36.
    for (qint64 done = 0, i = 0; done < bytes; done += fileBytes, ++i)
        if (!WriteRandomFile(source + QStringLiteral("/Patient/%1.dcm").arg(i), std::min(fileBytes, bytes - done)))
            return 1;
    const QString served = root.filePath(QStringLiteral("served.vault"));
    std::cout << "Packing the device archive to download (LZMA, this takes a while)..." << std::endl;
    // The archive is encrypted with kStammId. The download thread and 7z are given the same value
    // below to unpack it.
    if (!SevenZipArchive().CreateArchive(source, served, kStammId).ok)
        return 1;
    QDir(source).removeRecursively();
    std::cout << "  archive: " << QFileInfo(served).size() / 1048576.0 << " MiB" << std::endl;
    // The server answers only after it has read the whole archive, so loading it does not count in
    // the first download.
    if (!server.Command("archive " + QFile::encodeName(served)))
        return 1;

    const QString target = entry.GetDeviceFolderPath(dataDir);
    double bestDownload = 1e99, bestReference = 1e99;
    for (int run = 0; run < runs; ++run) {
        // Each run starts without the files of the run before, so the thread has to restore all of
        // them.
        QDir(target).removeRecursively();
        {
            UnpackStartWindow window;
            TBRQDownlDeviceThread thread;
            thread.SetDownloadData(&window, target, 1, &entry, kStammId);
            QEventLoop loop;
            // Connected before the thread starts, so its end can't be missed. The signal comes
            // from another thread and is queued until the loop runs, even if the thread ends
            // first. The loop also delivers the messages sent to window.
            QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
            QElapsedTimer timer;
            timer.start();
            thread.start();
            loop.exec();
            const double seconds = timer.nsecsElapsed() / 1e9;
            if (thread.Result() != TBRQDownlDeviceThread::Restored) {
                std::cerr << "download thread ended with " << thread.Result() << "\n";
                return 1;
            }
            bestDownload = std::min(bestDownload, seconds);
            // Both timers are read at the end, and their difference is when unpacking began: after
            // 10 s in all, with unpacking running for 4 s, (4 - 10) / -1 gives 6 s. Without any
            // unpacking message it prints -1.
            std::cout << "  download thread: " << seconds << " s (unpacking began after "
                      << (window.unpackStart.isValid() ? (window.unpackStart.nsecsElapsed() - timer.nsecsElapsed()) / -1e9 : -1.0)
                      << " s)" << std::endl;
        }
        const QString refDir = root.filePath(QStringLiteral("ref"));
        QDir(refDir).removeRecursively();
        QDir().mkpath(refDir);
        bool ok = false;
        QByteArray link;
        // The reference takes three steps whose times are added up: asking for the link,
        // downloading and extracting. -G turns the data into a query string, and
        // "praxis_guid@file" sends the file's content URL-encoded.
        double seconds = RunTool(QStringLiteral("curl"),
                                 { QStringLiteral("-sS"), QStringLiteral("-G"), QStringLiteral("-H"), QLatin1Char('@') + headerFile,
                                   QStringLiteral("--data-urlencode"), QStringLiteral("praxis_guid@") + stammFile,
                                   QStringLiteral("--data"),
                                   QStringLiteral("zyklus_guid=Z1&zyklus_device_guid=ZG1&zyklus_kennung=K&folge=1&device_guid=G1&mangel_id=0"),
                                   server.BaseUrl() + QStringLiteral("/generate-device-link/") },
                                 {}, &link, &ok);
        // Takes the first quoted text that begins with a slash. In {"link":"/x/y"} the quote is at
        // 8 and the closing one at 13, so 13 - 8 - 1 = 4 characters are taken: /x/y. With no such
        // text the path stays empty and the run fails.
        const int start = link.indexOf("\"/");
        const QByteArray path = start < 0 ? QByteArray() : link.mid(start + 1, link.indexOf('"', start + 1) - start - 1);
        if (!ok || path.isEmpty())
            return 1;
        const QString refArchive = refDir + QStringLiteral("/ref.vault");
        seconds += RunTool(QStringLiteral("curl"),
                           { QStringLiteral("-sS"), QStringLiteral("-o"), refArchive, server.BaseUrl() + QString::fromLatin1(path) },
                           {}, nullptr, &ok);
        if (!ok)
            return 1;
        seconds += RunTool(QStringLiteral("7z"),
                           // Without -p 7z asks for the password, which it then reads from standard input.
                           { QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bd"),
                             QStringLiteral("-o") + refDir + QStringLiteral("/out"), refArchive },
                           kStammId.toUtf8() + '\n', nullptr, &ok);
        if (!ok)
            return 1;
        bestReference = std::min(bestReference, seconds);
        std::cout << "  curl + 7z x:     " << seconds << " s" << std::endl;
        QDir(refDir).removeRecursively();
    }

    std::printf("\n(3) download + extraction: program %.3f s, curl + 7z x %.3f s, ratio %.3f (target <= 1.2)\n",
                bestDownload, bestReference, bestDownload / bestReference);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Checked before anything else, since the child needs neither the Qt application object nor
    // the other options.
    if (argc > 1 && std::string(argv[1]) == "--serve")
        return Serve();
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    int runs = 2;
    bool upload = true;
    bool download = true;
    bool usage = false;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        // An option that lacks its value falls through to the last branch and shows the usage. A
        // value that isn't a number converts to 0, which the check after the loop rejects too.
        if (arguments[i] == QStringLiteral("--size-mib") && i + 1 < arguments.size())
            sizeMiB = arguments[++i].toLongLong();
        else if (arguments[i] == QStringLiteral("--runs") && i + 1 < arguments.size())
            runs = arguments[++i].toInt();
        else if (arguments[i] == QStringLiteral("--upload-only"))
            download = false;
        else if (arguments[i] == QStringLiteral("--download-only"))
            upload = false;
        else
            usage = true;
    }
    if (usage || sizeMiB <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_transfer [--size-mib N] [--runs N] [--upload-only | --download-only]\n");
        return 2;
    }
    return RunBench(sizeMiB, runs, upload, download);
}
