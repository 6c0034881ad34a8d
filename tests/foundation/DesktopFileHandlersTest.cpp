/*
 * Points the XDG folder variables at a temporary folder, writes small association files there and
 * asks whether a MIME type has a handler. The fixture keeps the desktop of the machine running the
 * tests out of the answers. A test therefore has to write its files below the folders the
 * variables name before it asks. The last test needs no fixture, since it derives a type from a
 * file name alone.
 */
#include "foundation/platform/DesktopFileHandlers.h"

#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

namespace {

// A desktop whose XDG folders all lie in a temporary folder.
class DesktopFileHandlersTest : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in declaration order, and the four
    // variables below call folders.Root().
    TestDataFolders folders;
    ScopedEnv configHome { "XDG_CONFIG_HOME", folders.Root() + QStringLiteral("/config") };
    ScopedEnv configDirs { "XDG_CONFIG_DIRS", folders.Root() + QStringLiteral("/etc-xdg") };
    ScopedEnv dataHome { "XDG_DATA_HOME", folders.Root() + QStringLiteral("/data") };
    ScopedEnv dataDirs { "XDG_DATA_DIRS", folders.Root() + QStringLiteral("/usr-share") };
};

} // namespace

TEST_F(DesktopFileHandlersTest, NothingAssociatedMeansNoHandler)
{
    folders.WriteFile(QStringLiteral("usr-share/applications/mimeinfo.cache"),
                      "[MIME Cache]\ntext/plain=vim.desktop;\n");
    folders.WriteFile(QStringLiteral("usr-share/applications/vim.desktop"), "[Desktop Entry]\nMimeType=text/plain;\n");
    // The cache is present but lists only text/plain, so the refusal comes from the missing type
    // and not from a missing file.
    EXPECT_FALSE(DesktopFileHandlers::HasHandlerFor(QStringLiteral("application/pdf")));
    EXPECT_TRUE(DesktopFileHandlers::HasHandlerFor(QStringLiteral("text/plain")));
    EXPECT_FALSE(DesktopFileHandlers::HasHandlerFor(QString()));
}

TEST_F(DesktopFileHandlersTest, EachKindOfAssociationCounts)
{
    struct Case {
        const char* file;
        const char* text;
    };
    // In the first three rows viewer.desktop is named but never written, so an association counts
    // without its entry file.
    const Case cases[] = {
        { "usr-share/applications/mimeinfo.cache", "[MIME Cache]\napplication/pdf=viewer.desktop;\n" },
        { "config/mimeapps.list", "[Default Applications]\napplication/pdf=viewer.desktop\n" },
        { "etc-xdg/mimeapps.list", "[Added Associations]\napplication/pdf=viewer.desktop;other.desktop;\n" },
        // No cache in the folder: the entries themselves are read.
        { "data/applications/kde/viewer.desktop", "[Desktop Entry]\nName=Viewer\nMimeType=image/png;application/pdf;\n" },
    };
    for (const Case& c : cases) {
        // A new folder for each row keeps the file of an earlier row from answering for a later
        // one.
        TestDataFolders own;
        ScopedEnv home("XDG_CONFIG_HOME", own.Root() + QStringLiteral("/config"));
        ScopedEnv dirs("XDG_CONFIG_DIRS", own.Root() + QStringLiteral("/etc-xdg"));
        ScopedEnv data("XDG_DATA_HOME", own.Root() + QStringLiteral("/data"));
        ScopedEnv dataDirs("XDG_DATA_DIRS", own.Root() + QStringLiteral("/usr-share"));
        own.WriteFile(QString::fromLatin1(c.file), c.text);
        EXPECT_TRUE(DesktopFileHandlers::HasHandlerFor(QStringLiteral("application/pdf"))) << c.file;
    }
}

TEST_F(DesktopFileHandlersTest, RemovedAssociationCancelsTheOnlyOne)
{
    // The association and its removal lie in different folders, so the answer has to combine both
    // files.
    folders.WriteFile(QStringLiteral("usr-share/applications/mimeinfo.cache"),
                      "[MIME Cache]\napplication/pdf=viewer.desktop;\n");
    folders.WriteFile(QStringLiteral("config/mimeapps.list"),
                      "[Removed Associations]\napplication/pdf=viewer.desktop;\n");
    EXPECT_FALSE(DesktopFileHandlers::HasHandlerFor(QStringLiteral("application/pdf")));
}

TEST(DesktopFileHandlers, MimeTypeComesFromTheFileName)
{
    // The path need not exist, as the type follows from the ending.
    EXPECT_EQ(DesktopFileHandlers::MimeTypeOfFile(QStringLiteral("/nicht/da/Bericht.pdf")), QStringLiteral("application/pdf"));
}
