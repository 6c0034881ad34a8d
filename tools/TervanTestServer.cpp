// Stand-alone REST test server with a demo practice, for trying the program by hand:
//   tervan-testserver [--port N] [--lifetime SECONDS] [--write-config PROGRAM_FOLDER]
// It listens on 127.0.0.1 only. --write-config puts "cnfgsvr.xml" with this server's
// base URL into the program's folder, so that the program talks to it; sign in with
// demo / demo. A device with an open defect was submitted before: the server holds
// that submission, and the program restores it at sign-in.
#include "tests/support/DemoSubmission.h"
#include "tools/testserver/TestServer.h"

#include "foundation/settings/MorlatXMLDefine.h"
#include "foundation/settings/TmorlatCloudXMLClass.h"

#include <QDir>
#include <QGuiApplication>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kDemoIndex[] =
#include "DemoPracticeIndex.inc"
    ;

int Usage()
{
    std::fprintf(stderr, "usage: tervan-testserver [--port N] [--lifetime SECONDS] [--write-config PROGRAM_FOLDER]\n");
    return 2;
}

// "cnfgsvr.xml" of the program names the server; only its base URL is read.
bool WriteServerConfig(const std::string& folder, const std::string& baseUrl)
{
    const QString path = QDir(QString::fromLocal8Bit(folder.c_str())).filePath(QStringLiteral("cnfgsvr.xml"));
    TmorlatCloudXMLClass document;
    if (document.OpenCloudSettings(path, true, false) != MorlatXMLDefine::XML_OK)
        return false;
    _MORLAT_CLOUD_AI_SETTINGS_STRUCT account;
    document.ReadServiceAccountSettings(account);
    account.BaseURL = QString::fromStdString(baseUrl);
    if (document.WriteServiceAccountSettings(account) != 1 || document.SaveXMLFile() != MorlatXMLDefine::XML_OK)
        return false;
    std::printf("Wrote %s\n", path.toLocal8Bit().constData());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    tervan::testserver::TestServer::Options options;
    options.port = 8765;
    options.lifetimeSeconds = 0;
    std::string configFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--write-config" && i + 1 < argc) {
            configFolder = argv[++i];
        } else if ((argument == "--port" || argument == "--lifetime") && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || value < 0 || value > 65535 * 100)
                return Usage();
            if (argument == "--port")
                options.port = static_cast<int>(value);
            else
                options.lifetimeSeconds = static_cast<int>(value);
        } else {
            return Usage();
        }
    }

    // Wait for Ctrl+C / SIGTERM on this thread; the server threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Fonts for the PDFs of the demo's earlier submissions; the server shows nothing.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    tervan::testserver::TestServer server(options);
    server.LoadDemoPractice(kDemoIndex);
    QString submissionError;
    if (!DemoSubmission::AddTo(server, QByteArray(kDemoIndex), &submissionError)) {
        std::fprintf(stderr, "tervan-testserver: the demo's earlier submissions: %s\n", qPrintable(submissionError));
        return 1;
    }
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "tervan-testserver: %s\n", error.c_str());
        return 1;
    }
    if (!configFolder.empty() && !WriteServerConfig(configFolder, server.BaseUrl())) {
        std::fprintf(stderr, "tervan-testserver: cnfgsvr.xml could not be written into %s\n", configFolder.c_str());
        return 1;
    }
    std::printf("Tervan test server: %s  (demo login: demo / demo; Ctrl+C stops)\n", server.BaseUrl().c_str());
    std::fflush(stdout);

    timespec poll{0, 200 * 1000 * 1000};
    while (server.IsRunning()) {
        if (sigtimedwait(&stopSignals, nullptr, &poll) > 0)
            break;
    }
    server.Stop();
    return 0;
}
