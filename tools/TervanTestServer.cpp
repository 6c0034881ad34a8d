// Stand-alone REST test server with a demo practice, for trying the program by hand:
//   tervan-testserver [--port N] [--lifetime SECONDS]
// It listens on 127.0.0.1 only. Put its base URL into "cnfgsvr.xml" beside the program
// and sign in with demo / demo.
#include "tools/testserver/TestServer.h"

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
    std::fprintf(stderr, "usage: tervan-testserver [--port N] [--lifetime SECONDS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    tervan::testserver::TestServer::Options options;
    options.port = 8765;
    options.lifetimeSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--port" || argument == "--lifetime") && i + 1 < argc) {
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
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tervan::testserver::TestServer server(options);
    server.LoadDemoPractice(kDemoIndex);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "tervan-testserver: %s\n", error.c_str());
        return 1;
    }
    std::printf("Tervan test server: %s  (demo login: demo / demo; Ctrl+C stops)\n", server.BaseUrl().c_str());
    std::fflush(stdout);

    timespec poll{0, 200 * 1000 * 1000};
    while (server.IsRunning()) {
        if (sigtimedwait(&signals, nullptr, &poll) > 0)
            break;
    }
    server.Stop();
    return 0;
}
