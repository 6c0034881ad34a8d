/*
 * Checks a loader that fetches PNG, GIF and raw data by name, either from the program's own
 * resources or from a resource library file registered at run time. The loader's constructor picks
 * the source: the exact name APPLICATION means the program itself, and other text is treated as a
 * library to search for. Tests that need a library build one with Qt's rcc tool in a temporary
 * folder and skip when that fails. Failures are seen in three places: the return value,
 * LastErrorText, and a process-wide presenter that non-silent loads call.
 */
#include "foundation/ui/TLoadFromResourceDLLClass.h"

#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QMovie>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// A file that cannot be opened gives an empty array, so callers must check the content before they
// use it as an expected value.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Collects the texts a non-silent load would show.
class PresenterSpy
{
public:
    // The presenter is set through a static call and captures this, so a spy has to outlive the
    // loads it watches. The tests therefore declare it before the loader, which makes it the last
    // of the two to be destroyed.
    PresenterSpy()
    {
        TLoadFromResourceDLLClass::SetErrorPresenter([this](const QString& text) { shown.append(text); });
    }
    // An empty function takes the lambda out again; left in place, it would point to a destroyed
    // spy during later tests.
    ~PresenterSpy() { TLoadFromResourceDLLClass::SetErrorPresenter({}); }
    QStringList shown;
};

// Builds a resource library (.rcc data file) holding one PNG under RC_DATA.
bool BuildLibrary(const QString& folder, const QString& rccPath, const QString& resourceName, QColor colour)
{
    // The tool is taken from the Qt installation in use. If it is missing, the function returns
    // false and the calling tests skip instead of failing.
    const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc");
    if (!QFile::exists(rcc))
        return false;
    // Width and height differ, so a test that expects 5 by 3 also notices swapped dimensions.
    QImage image(5, 3, QImage::Format_ARGB32);
    image.fill(colour);
    if (!image.save(QDir(folder).filePath(QStringLiteral("image.png")), "PNG"))
        return false;
    QFile qrc(QDir(folder).filePath(QStringLiteral("lib.qrc")));
    if (!qrc.open(QIODevice::WriteOnly))
        return false;
    // Prefix and alias together form the resource path: RES_PNG_X64 becomes /RC_DATA/RES_PNG_X64,
    // with no file extension, whatever the picture is called on disk.
    qrc.write(QStringLiteral("<RCC><qresource prefix=\"/RC_DATA\"><file alias=\"%1\">image.png</file></qresource></RCC>")
                  .arg(resourceName).toUtf8());
    // Closing flushes the text to disk before the separate rcc process reads it.
    qrc.close();
    // The target may lie in a subfolder that does not exist yet, so its folder is created first.
    QDir().mkpath(QFileInfo(rccPath).absolutePath());
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(rcc, {QStringLiteral("-binary"), qrc.fileName(), QStringLiteral("-o"), rccPath});
    // The order matters: the exit code means something only once the process has finished. A tool
    // that does not start or needs more than 30 seconds also ends in false.
    return process.waitForFinished(30000) && process.exitCode() == 0 && QFile::exists(rccPath);
}

} // namespace

TEST(TLoadFromResourceDLLClass, ApplicationResourcesAreFoundIgnoringCase)
{
    TLoadFromResourceDLLClass loader(QStringLiteral("APPLICATION"));
    ASSERT_TRUE(loader.HasModule());
    // The first two entries are one resource in different case; both must load.
    for (const char* name : {"RES_PNG_LOGO", "res_png_logo", "RES_PNG_CALC_32px", "RES_PNG_SUCCESS_32px",
                             "RES_PNG_MAIL_FOR_VALIDATE_MAIL", "RES_PNG_OPEN_FOLDER_48px"}) {
        const auto image = loader.LoadPngResource(QString::fromLatin1(name), true);
        ASSERT_NE(image, nullptr) << name << ": " << qPrintable(loader.LastErrorText());
        EXPECT_FALSE(image->isNull());
    }
    // The loop has already asserted that this name loads, so the pointer is used here without
    // another check.
    const auto calc = loader.LoadPngResource(QStringLiteral("RES_PNG_CALC_32px"), true);
    EXPECT_EQ(calc->size(), QSize(32, 32));

    QImage target;
    EXPECT_TRUE(loader.LoadPngFromResource(&target, QStringLiteral("RES_PNG_SAVE_24px"), true));
    EXPECT_EQ(target.size(), QSize(24, 24));
    // A null target and an empty name are answered with false, not with a crash.
    EXPECT_FALSE(loader.LoadPngFromResource(nullptr, QStringLiteral("RES_PNG_SAVE_24px"), true));
    EXPECT_FALSE(loader.LoadPngFromResource(&target, QString(), true));
}

TEST(TLoadFromResourceDLLClass, WaitingAnimationIsAnAnimatedGif)
{
    TLoadFromResourceDLLClass loader(QStringLiteral("APPLICATION"));
    const auto movie = loader.LoadGifResource(QStringLiteral("RES_GIF_WAIT_FOR_VALIDATE_MAIL"), true);
    ASSERT_NE(movie, nullptr) << qPrintable(loader.LastErrorText());
    EXPECT_TRUE(movie->isValid());
    // More than one frame is what tells an animation from a still picture.
    EXPECT_GT(movie->frameCount(), 1);
    // QMovie has no current image until a frame is decoded, so the jump must come before the size
    // check.
    ASSERT_TRUE(movie->jumpToFrame(0));
    EXPECT_EQ(movie->currentImage().size(), QSize(48, 48));
}

TEST(TLoadFromResourceDLLClass, WrongFormatFailsWithErrorText)
{
    PresenterSpy spy;
    TLoadFromResourceDLLClass loader(QStringLiteral("APPLICATION"));
    // The resource exists but is a PNG, so the failure comes from its format. The silent flag
    // keeps the presenter quiet, while the error text is still recorded.
    EXPECT_EQ(loader.LoadGifResource(QStringLiteral("RES_PNG_LOGO"), true), nullptr);
    EXPECT_FALSE(loader.LastErrorText().isEmpty());
    EXPECT_TRUE(spy.shown.isEmpty());

    EXPECT_EQ(loader.LoadGifResource(QStringLiteral("RES_PNG_LOGO"), false), nullptr);
    ASSERT_EQ(spy.shown.size(), 1);
    // What the user sees is a fixed prefix plus the same text that LastErrorText returns.
    EXPECT_EQ(spy.shown.first(), QStringLiteral("!execep ") + loader.LastErrorText());

    EXPECT_EQ(loader.LoadPngResource(QStringLiteral("RES_GIF_WAIT_FOR_VALIDATE_MAIL"), true), nullptr);
    EXPECT_EQ(loader.LoadPngResource(QStringLiteral("RES_PDF_ORDNER_STRUKTUR"), true), nullptr);
    EXPECT_EQ(loader.LoadPngResource(QStringLiteral("RES_PNG_DOES_NOT_EXIST"), false), nullptr);
    EXPECT_TRUE(loader.LastErrorText().contains(QStringLiteral("RES_PNG_DOES_NOT_EXIST")));
    // Of all the failed loads above, two were non-silent: the GIF load of the logo and the PNG
    // load of the missing name.
    EXPECT_EQ(spy.shown.size(), 2);
}

TEST(TLoadFromResourceDLLClass, ResourceStreamHoldsExactlyTheResource)
{
    TLoadFromResourceDLLClass loader(QStringLiteral("APPLICATION"));
    const QByteArray expected = ReadAll(QStringLiteral(":/RC_DATA/RES_PDF_ORDNER_STRUKTUR"));
    ASSERT_TRUE(expected.startsWith("%PDF"));

    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    // Filler placed in the stream beforehand shows that old content is replaced. If the loader
    // only wrote over the start, leftover filler would follow a shorter resource and the
    // comparison would fail.
    stream.write(QByteArray(100000, 'x'));
    ASSERT_TRUE(loader.LoadResourceStream(&stream, QStringLiteral("res_pdf_ordner_struktur")));
    // The stream is handed back rewound, so a caller can read from it at once.
    EXPECT_EQ(stream.pos(), 0);
    EXPECT_EQ(stream.data(), expected);

    // This buffer is never opened here; readAll returns the data only because the loader opens it.
    QBuffer closed;
    ASSERT_TRUE(loader.LoadResourceStream(&closed, QStringLiteral("RES_PDF_ORDNER_STRUKTUR")));
    EXPECT_EQ(closed.readAll(), expected);

    EXPECT_FALSE(loader.LoadResourceStream(&stream, QStringLiteral("RES_NOPE")));
    EXPECT_FALSE(loader.LoadResourceStream(nullptr, QStringLiteral("RES_PDF_ORDNER_STRUKTUR")));
    EXPECT_FALSE(loader.LoadResourceStream(&stream, QString()));
}

TEST(TLoadFromResourceDLLClass, ApplicationModuleOutlivesItsLoaders)
{
    {
        // The inner scope destroys this loader before the next one is made. Its destructor must
        // not release the program's own resources, or the second load would find nothing.
        TLoadFromResourceDLLClass first(QStringLiteral("APPLICATION"));
        EXPECT_NE(first.LoadPngResource(QStringLiteral("RES_PNG_FOLDER"), true), nullptr);
    }
    TLoadFromResourceDLLClass second(QStringLiteral("APPLICATION"));
    EXPECT_NE(second.LoadPngResource(QStringLiteral("RES_PNG_FOLDER"), true), nullptr);
}

TEST(TLoadFromResourceDLLClass, LowerCaseApplicationIsALibraryName)
{
    TestDataFolders folders;  // empty registry: no install folder
    PresenterSpy spy;
    // Resource names ignore case, but the word APPLICATION does not. In lower case it is looked up
    // as a library file, and none is found here.
    TLoadFromResourceDLLClass loader(QStringLiteral("application"));
    EXPECT_FALSE(loader.HasModule());
    EXPECT_FALSE(loader.LastErrorText().isEmpty());
    EXPECT_EQ(loader.LoadPngResource(QStringLiteral("RES_PNG_LOGO"), true), nullptr);
    QBuffer stream;
    EXPECT_FALSE(loader.LoadResourceStream(&stream, QStringLiteral("RES_PNG_LOGO")));
}

TEST(TLoadFromResourceDLLClass, LibraryFileIsRegisteredAsDataAndReleased)
{
    QTemporaryDir dir;
    const QString library = dir.filePath(QStringLiteral("custom.rcc"));
    if (!BuildLibrary(dir.path(), library, QStringLiteral("RES_PNG_ONLY_IN_LIBRARY"), Qt::red))
        GTEST_SKIP() << "rcc not available";
    {
        // The inner scope ends the loader's life before the program's own resources are checked
        // again.
        TLoadFromResourceDLLClass loader(library);
        ASSERT_TRUE(loader.HasModule()) << qPrintable(loader.LastErrorText());
        const auto image = loader.LoadPngResource(QStringLiteral("res_png_only_in_library"), true);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size(), QSize(5, 3));
        // The library holds only its own resources.
        EXPECT_EQ(loader.LoadPngResource(QStringLiteral("RES_PNG_LOGO"), true), nullptr);
        // Releasing by hand leaves a loader that can still be called: it reports no module, and a
        // name that loaded before now gives null. The destructor then runs on the released loader.
        loader.FreeResourceLibrary();
        EXPECT_FALSE(loader.HasModule());
        EXPECT_EQ(loader.LoadPngResource(QStringLiteral("RES_PNG_ONLY_IN_LIBRARY"), true), nullptr);
    }
    // The program's own resources stay untouched.
    TLoadFromResourceDLLClass app(QStringLiteral("APPLICATION"));
    EXPECT_NE(app.LoadPngResource(QStringLiteral("RES_PNG_LOGO"), true), nullptr);
}

TEST(TLoadFromResourceDLLClass, BrokenLibraryFallsBackToTheX64Variant)
{
    QTemporaryDir dir;
    // The constant is a relative path, resolved here against the folder that also holds the broken
    // file.
    const QString x64 = dir.filePath(TLoadFromResourceDLLClass::X64LibraryPath);
    if (!BuildLibrary(dir.path(), x64, QStringLiteral("RES_PNG_X64"), Qt::green))
        GTEST_SKIP() << "rcc not available";
    const QString broken = dir.filePath(QStringLiteral("lumResource.rcc"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("MZ this is not a resource library");
    // The content must be on disk before the loader tries to register the file.
    file.close();

    TLoadFromResourceDLLClass loader(broken);
    ASSERT_TRUE(loader.HasModule());
    // LibraryName reports the file that was really loaded, not the one that was asked for.
    EXPECT_EQ(loader.LibraryName(), x64);
    EXPECT_NE(loader.LoadPngResource(QStringLiteral("RES_PNG_X64"), true), nullptr);
}

TEST(TLoadFromResourceDLLClass, LibraryIsSearchedInTheInstallFolder)
{
    TestDataFolders folders;
    QTemporaryDir install;
    // The registry text must be in place before the loader is constructed, because the constructor
    // does the search. The temporary folder's path replaces %1.
    folders.WriteMachineRegistry(QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlat]\n\"InstallDir\"=\"%1\"\n")
                                     .arg(install.path()));
    if (!BuildLibrary(install.path(), QDir(install.path()).filePath(TLoadFromResourceDLLClass::DefaultLibraryName),
                      QStringLiteral("RES_PNG_INSTALLED"), Qt::blue))
        GTEST_SKIP() << "rcc not available";
    // A name that exists nowhere falls back to the default library of the install folder.
    TLoadFromResourceDLLClass loader(QStringLiteral("unknown.rcc"));
    ASSERT_TRUE(loader.HasModule()) << qPrintable(loader.LastErrorText());
    EXPECT_EQ(loader.LibraryName(), QDir(install.path()).filePath(TLoadFromResourceDLLClass::DefaultLibraryName));
    EXPECT_NE(loader.LoadPngResource(QStringLiteral("RES_PNG_INSTALLED"), true), nullptr);
}

// Every page shows the same icons: the program's own pictures are decoded once
// and shared, and a copy painted on leaves the shared one as it was.
TEST(TLoadFromResourceDLLClass, ApplicationPicturesAreDecodedOnceAndShared)
{
    TLoadFromResourceDLLClass first(QStringLiteral("APPLICATION"));
    TLoadFromResourceDLLClass second(QStringLiteral("APPLICATION"));
    QImage a;
    QImage b;
    ASSERT_TRUE(first.LoadPngFromResource(&a, QStringLiteral("RES_PNG_SUCCESS_32px"), true));
    ASSERT_TRUE(second.LoadPngFromResource(&b, QStringLiteral("res_png_success_32PX"), true));
    // Equal cache keys mean that both images share the same pixel data, even though two loaders
    // were asked in different spelling. The lookup of decoded pictures therefore has to ignore
    // case too.
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
    const auto owned = second.LoadPngResource(QStringLiteral("RES_PNG_SUCCESS_32px"), true);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->cacheKey(), b.cacheKey());

    // A deep copy is needed as the reference; a plain assignment would share pixels with the
    // picture under test.
    const QImage original = b.copy();
    // Filling detaches this image from the shared data first, so only this copy turns red.
    a.fill(Qt::red);
    QImage again;
    ASSERT_TRUE(first.LoadPngFromResource(&again, QStringLiteral("RES_PNG_SUCCESS_32px"), true));
    EXPECT_EQ(again, original);
    EXPECT_NE(again, a);

    // A failed load is not remembered as a picture.
    EXPECT_FALSE(first.LoadPngFromResource(&again, QStringLiteral("RES_GIF_WAIT_FOR_VALIDATE_MAIL"), true));
    // The repeated call must fail like the first one; a remembered empty picture could make it
    // look like a success.
    EXPECT_FALSE(first.LoadPngFromResource(&again, QStringLiteral("RES_GIF_WAIT_FOR_VALIDATE_MAIL"), true));
}
