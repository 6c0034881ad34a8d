#include "ApplicationThreadDecoderCheck.h"

#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_ADDRESS__)
// A TERVAN_SANITIZE=address build: leaks of libraries that are not ours. Compiled
// in, as CTest's test discovery runs the suites without the tests' environment.
extern "C" const char* __lsan_default_suppressions()
{
    // GDCM's JPEG-LS codec keeps its CharLS buffers; SANE's test backend its read buffer.
    return "leak:gdcm::JPEGLSCodec\n"
           "leak:libCharLS\n"
           "leak:libsane-test\n";
}
#endif

// Every suite runs with a QApplication so that widgets, fonts and screens exist.
// Offscreen unless the caller chose a platform (test discovery runs without CTest's environment).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef TERVAN_DECODER_EXECUTABLE
    // The freshly built helper, also when the suite runs outside CTest.
    if (qEnvironmentVariableIsEmpty("TERVAN_DECODER"))
        qputenv("TERVAN_DECODER", TERVAN_DECODER_EXECUTABLE);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
#ifdef TERVAN_CHECK_APPLICATION_THREAD_DECODER
    ApplicationThreadDecoderCheck::Install();
#endif
    return RUN_ALL_TESTS();
}
