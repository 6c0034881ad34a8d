#include <gtest/gtest.h>

#include <QApplication>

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
    return RUN_ALL_TESTS();
}
