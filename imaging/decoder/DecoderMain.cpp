// tervan-decoder: decodes untrusted pictures and documents for the program
// (see imaging/io/DecoderClient.h). Started by the program with its channel
// as descriptor 3; ends when the program closes the channel. With --layout it
// is the layout process instead: text and HTML laid out and printed to PDF
// (see imaging/io/DocumentLayoutClient.h), contained the same way.

#include "imaging/decoder/DecoderHandlerRegistry.h"
#include "imaging/decoder/DecoderSandbox.h"
#include "imaging/decoder/DecoderServer.h"
#include "imaging/io/DecoderProtocol.h"
#include "imaging/io/ImagingLibrary.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <malloc.h>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: no address-space limit (DecoderSandbox::ApplyLimits), so one
// allocation is capped at it instead; the leak check at the end needs ptrace,
// which the seccomp filter refuses.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2048";
}
#endif

int main(int argc, char** argv)
{
    int channel = DecoderProtocol::HelperChannelFd;
    bool layout = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--channel=", 10) == 0)
            channel = std::atoi(argv[i] + 10);
        else if (std::strcmp(argv[i], "--layout") == 0)
            layout = true;
    }
    if (channel <= 2)
        return 2;
    DecoderSandbox::CloseInheritedDescriptors(channel);
    DecoderSandbox::ApplyLimits();

    // A helper decodes one picture after another: keep freed buffers for the
    // next request instead of handing them back and faulting them in again
    // (a 3000 x 3000 J2K decoded a third slower without this).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // The layout process lays text out with fonts: a GUI application on the
    // offscreen platform (no display, no windows).
    std::unique_ptr<QCoreApplication> app;
    if (layout) {
        static char platform[] = "-platform";
        static char offscreen[] = "offscreen";
        static char* layoutArgv[] = { argv[0], platform, offscreen, nullptr };
        static int layoutArgc = 3;
        app = std::make_unique<QGuiApplication>(layoutArgc, layoutArgv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    ImagingLibrary::Initialise();

    DecoderHandlerRegistry registry;
    if (layout) {
        RegisterDocumentLayoutHandlers(registry);
    } else {
        RegisterImageDecodeHandlers(registry);
        RegisterPdfDecodeHandlers(registry);
        RegisterDicomSetHandlers(registry);
    }
    if (qEnvironmentVariable("TERVAN_DECODER_TEST_KINDS") == QLatin1String("1"))
        RegisterDiagnosticDecodeHandlers(registry);

    // Everything the decoders would load later is loaded now; then the
    // filesystem and the system calls close.
    DecoderSandbox::PreloadLibraries();
    if (layout)
        DecoderSandbox::PreloadFonts();
    QString landlockNote;
    const int landlockAbi = DecoderSandbox::ApplyLandlock(&landlockNote);
    QString note;
    const bool filtered = DecoderSandbox::ApplySeccomp(&note);
    DecoderServer server(channel, registry);
    if (!server.SendHello(filtered, note, landlockAbi, landlockNote))
        return 0;
    return server.Run();
}
