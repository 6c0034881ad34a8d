/*
 * Checks how TNewTools turns a file mask into a list of files, and how it measures files and
 * deletes folders. The first tests cover the static parts, the mask rules and the extension lists,
 * on plain strings. The others run on a small tree that the fixture writes before each test, and
 * compare whole result lists, so the order of the results is part of what they fix. The
 * multi-format searches make one pass per extension, which is why the order of the extension lists
 * matters too.
 */
#include "foundation/core/TNewTools.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Cuts the root and one separator from each path, without checking that the path starts with that
// root. A doubled separator would stay visible as a leading slash and fail the comparison.
QStringList Relative(const QString& root, const std::vector<QString>& paths)
{
    QStringList out;
    for (const QString& path : paths)
        out.append(path.mid(root.size() + 1));
    return out;
}

QStringList Relative(const QString& root, const QStringList& paths)
{
    return Relative(root, std::vector<QString>(paths.begin(), paths.end()));
}

} // namespace

TEST(TNewToolsMasks, NormalizeAndMatch)
{
    // A mask that holds a star stays as it is; other text is taken as an extension, with or
    // without its dot. Both EMPTY and the empty string become "*.", the mask for names without an
    // extension.
    const struct {
        const char* mask;
        const char* normalized;
    } normalizeCases[] = {
        {"*.*", "*.*"}, {"EMPTY", "*."}, {".dcm", "*.dcm"}, {"dcm", "*.dcm"}, {"", "*."}, {"json", "*.json"},
        {"*.dcm", "*.dcm"}, {"IMG*", "IMG*"}, {"*", "*"},
    };
    for (const auto& c : normalizeCases)
        EXPECT_EQ(TNewTools::NormalizeMask(QString::fromUtf8(c.mask)), QString::fromUtf8(c.normalized)) << c.mask;

    // The mask "*." accepts names without a dot, so .hidden fails although nothing stands before
    // its dot. "*.*" also accepts names that have no dot, and a question mark stands for exactly
    // one character, so scan12.tif fails.
    const struct {
        const char* name;
        const char* mask;
        bool matches;
    } matchCases[] = {
        {"IMG0001", "*.", true},
        {"IMG0001.dcm", "*.", false},
        {".hidden", "*.", false},
        {"IMG0001.dcm", "*.dcm", true},
        {"IMG0001.DCM", "*.dcm", true},
        {"a.dcm.bak", "*.dcm", false},
        {"report.docx", "*.doc", false}, // no short-name quirk
        {"report.doc", "*.doc", true},
        {"noext", "*.*", true},
        {"x.y.z", "*.*", true},
        {"Übung.PDF", "*.pdf", true},
        {"scan1.tif", "scan?.tif", true},
        {"scan12.tif", "scan?.tif", false},
        {"abc.json", "a*c.json", true},
    };
    for (const auto& c : matchCases)
        EXPECT_EQ(TNewTools::MatchesMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask)), c.matches)
            << c.name << " ~ " << c.mask;
}

TEST(TNewToolsExtensions, ListsAndTests)
{
    QStringList pictures;
    TNewTools::GetPictureExtensions(&pictures);
    EXPECT_EQ(pictures.size(), 31);
    EXPECT_EQ(pictures.first(), QStringLiteral(".jpg"));
    EXPECT_EQ(pictures.last(), QStringLiteral(".dcm"));

    QStringList dicom;
    TNewTools::GetDicomExtensions(&dicom);
    EXPECT_EQ(dicom.join(QLatin1Char(' ')),
              QStringLiteral(".dcm .dic EMPTY .rvg .sc .pano .ceph .stv .crio .cpano .crpano .crceph"));

    QStringList allImages;
    TNewTools::GetAllImageExtensions(&allImages);
    EXPECT_EQ(allImages.size(), 33);
    QStringList documents;
    TNewTools::GetDocumentExtensions(&documents);
    EXPECT_EQ(documents.size(), 51);
    // Strictly ascending order without regard to case also proves that no extension is listed
    // twice.
    for (int i = 1; i < documents.size(); ++i)
        EXPECT_LT(documents[i - 1].compare(documents[i], Qt::CaseInsensitive), 0);
    EXPECT_TRUE(documents.contains(QStringLiteral("EMPTY")));
    EXPECT_TRUE(documents.contains(QStringLiteral(".obj")));

    // Lists append to what is there; a missing list is ignored.
    QStringList existing{QStringLiteral(".dcm")};
    TNewTools::GetMakerImageExtensions(&existing);
    EXPECT_EQ(existing.count(QStringLiteral(".dcm")), 1);
    // The one entry already there plus nine new ones.
    EXPECT_EQ(existing.size(), 10);
    TNewTools::GetDocumentExtensions(nullptr);

    // The image test takes an extension with or without its dot, the DICOM test needs the dot:
    // "dcm" is an image but not DICOM. An empty extension counts as DICOM, and .dic is DICOM
    // without being an image.
    const struct {
        const char* extension;
        bool dicom;
        bool image;
    } cases[] = {
        {"", true, false},       {".DCM", true, true},   {".dic", true, false}, {".rvg", true, true},
        {".xtf", false, true},   {".vtf", false, true},  {"jpg", false, true},  {".JPG", false, true},
        {".pdf", false, false},  {"dcm", false, true},   {".crceph", true, true}, {".arw", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TNewTools::IsDicomFileName(QString::fromUtf8(c.extension)), c.dicom) << c.extension;
        EXPECT_EQ(TNewTools::IsImageFileExtension(QString::fromUtf8(c.extension)), c.image) << c.extension;
    }
}

class TNewToolsSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = folders.Root() + QStringLiteral("/tree");
        for (const char* file : {"IMG0001", "IMG0001.dcm", "b.JSON", "a.json", "notes.txt", ".hidden.json",
                                 "A/x.json", "A/B/y.json", "A/B/IMG0002", "C/z.rvg", "C/report.docx"})
            folders.WriteFile(QStringLiteral("tree/") + QString::fromUtf8(file), "data");
        // This folder holds no file, so writing the files above does not create it. The subfolder
        // listing has to report it all the same.
        QDir().mkpath(root + QStringLiteral("/Empty"));
    }
    TestDataFolders folders;
    QString root;
    TNewTools tools;
};

TEST_F(TNewToolsSearchTest, FolderSearchWithMasks)
{
    // The expected names are in order without regard to case: a.json and b.JSON come before
    // IMG0001, which plain byte order would put first. Names with a leading dot are found too. The
    // result is 1 when something matched and 0 otherwise.
    const struct {
        const char* mask;
        int result;
        const char* expected;
    } cases[] = {
        {"json", 1, ".hidden.json a.json b.JSON"},
        {".json", 1, ".hidden.json a.json b.JSON"},
        {"EMPTY", 1, "IMG0001"},
        {"", 1, "IMG0001"},
        {".dcm", 1, "IMG0001.dcm"},
        {"*.*", 1, ".hidden.json a.json b.JSON IMG0001 IMG0001.dcm notes.txt"},
        {"pdf", 0, ""},
        {"*.dcm", 1, "IMG0001.dcm"},
        {"img*", 1, "IMG0001 IMG0001.dcm"},
    };
    for (const auto& c : cases) {
        std::vector<QString> files;
        EXPECT_EQ(tools.FindFilesInFolder(root, QString::fromUtf8(c.mask), files), c.result) << c.mask;
        EXPECT_EQ(Relative(root, files).join(QLatin1Char(' ')), QString::fromUtf8(c.expected)) << c.mask;
        QStringList list;
        EXPECT_EQ(tools.FindFilesByExtension(root, QString::fromUtf8(c.mask), list), c.result) << c.mask;
        EXPECT_EQ(Relative(root, list).join(QLatin1Char(' ')), QString::fromUtf8(c.expected)) << c.mask;
    }
    // Results are appended; a trailing separator on the folder is not doubled.
    std::vector<QString> files{QStringLiteral("kept")};
    tools.FindFilesInFolder(root + QLatin1Char('/'), QStringLiteral("dcm"), files);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1], root + QStringLiteral("/IMG0001.dcm"));
}

TEST_F(TNewToolsSearchTest, RecursiveSearchListsSubFoldersFirst)
{
    QStringList subFolders;
    EXPECT_EQ(tools.ListSubFolders(root, subFolders), 1);
    EXPECT_EQ(Relative(root, subFolders).join(QLatin1Char(' ')), QStringLiteral("A A/B C Empty"));

    std::vector<QString> files;
    EXPECT_EQ(tools.FindFiles(root, QStringLiteral("json"), true, files), 1);
    // The files follow the order of the subfolder list, A, A/B, C, Empty, and the root's own files
    // come last. That puts A/x.json before A/B/y.json: a parent precedes its children, except for
    // the root.
    EXPECT_EQ(Relative(root, files).join(QLatin1Char(' ')), QStringLiteral("A/x.json A/B/y.json .hidden.json a.json b.JSON"));

    QStringList list;
    EXPECT_EQ(tools.FindFilesByExtensionTree(root, QStringLiteral("EMPTY"), true, list), 1);
    EXPECT_EQ(Relative(root, list).join(QLatin1Char(' ')), QStringLiteral("A/B/IMG0002 IMG0001"));

    // A missing folder: 1 with recursion, 0 without; nothing appended either way.
    std::vector<QString> none;
    // With recursion a result of 1 does not mean that anything was found; callers have to look at
    // the list.
    EXPECT_EQ(tools.FindFiles(root + QStringLiteral("/missing"), QStringLiteral("json"), true, none), 1);
    EXPECT_EQ(tools.FindFiles(root + QStringLiteral("/missing"), QStringLiteral("json"), false, none), 0);
    EXPECT_EQ(tools.FindFiles(QString(), QStringLiteral("*.*"), false, none), 0);
    EXPECT_TRUE(none.empty());
}

TEST_F(TNewToolsSearchTest, LinkedFoldersAreNotEntered)
{
    // A link back up would loop; a link out of the tree would leak other files in.
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/A/loop")));
    ASSERT_TRUE(QFile::link(folders.Root(), root + QStringLiteral("/outside")));
    std::vector<QString> files;
    tools.FindFiles(root, QStringLiteral("json"), true, files);
    // Five is the number of .json files in the tree itself. Entering either link would list some
    // of them again under longer paths.
    EXPECT_EQ(files.size(), 5u);
}

TEST_F(TNewToolsSearchTest, DicomAndDocumentSearches)
{
    std::vector<QString> dicom;
    tools.FindDicomFiles(root, dicom, true);
    // Pass order ".dcm", ".dic", "EMPTY", then the maker's formats; each pass subfolders first.
    EXPECT_EQ(Relative(root, dicom).join(QLatin1Char(' ')), QStringLiteral("IMG0001.dcm A/B/IMG0002 IMG0001 C/z.rvg"));

    std::vector<QString> flat;
    // Without recursion A/B/IMG0002 and C/z.rvg drop out, and the pass order still puts .dcm
    // before the names without an extension.
    tools.FindDicomFiles(root, flat, false);
    EXPECT_EQ(Relative(root, flat).join(QLatin1Char(' ')), QStringLiteral("IMG0001.dcm IMG0001"));

    QStringList documents;
    tools.FindDocumentFiles(root + QStringLiteral("/C"), documents, false);
    // report.docx is listed once, under .docx only.
    EXPECT_EQ(Relative(root + QStringLiteral("/C"), documents).join(QLatin1Char(' ')), QStringLiteral("report.docx z.rvg"));
}

TEST_F(TNewToolsSearchTest, FileSize64)
{
    // The fixture writes the four bytes "data" into each file. Folders, missing files and empty
    // names give 0, so 0 alone does not tell an empty file from a missing one.
    EXPECT_EQ(tools.GetFileSize64(root + QStringLiteral("/a.json")), 4);
    EXPECT_EQ(tools.GetFileSize64(root + QStringLiteral("/A")), 0);
    EXPECT_EQ(tools.GetFileSize64(root + QStringLiteral("/missing")), 0);
    EXPECT_EQ(tools.GetFileSize64(QString()), 0);
    // A wildcard in the last part of the path is resolved; notes.txt is the one match.
    EXPECT_EQ(tools.GetFileSize64(root + QStringLiteral("/*.txt")), 4);

    // Beyond 4 GiB the full size counts (a sparse file takes no real space).
    const QString big = root + QStringLiteral("/big.bin");
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The LL suffix makes the product 64 bits wide: 5368709120 does not fit in an int. A size cut
    // to its low 32 bits would come out as 1073741824.
    const qint64 fiveGb = 5LL * 1024 * 1024 * 1024;
    if (!file.resize(fiveGb))
        GTEST_SKIP() << "file system refuses a sparse 5 GB file";
    file.close();
    EXPECT_EQ(tools.GetFileSize64(big), fiveGb);
}

TEST_F(TNewToolsSearchTest, DeleteFolderOnlyBelowClientDataFolder)
{
    const QString dataDir = tools.GetClientDataDir(true);
    ASSERT_FALSE(dataDir.isEmpty());
    // The file lies two levels below the data folder, so deleting work has to remove a filled
    // subfolder as well.
    folders.WriteFile(QStringLiteral("common/vedavizavudi/work/screen/a.png"), "x");
    EXPECT_EQ(tools.DeleteFolder(dataDir + QStringLiteral("/work")), 0);
    EXPECT_FALSE(QFileInfo::exists(dataDir + QStringLiteral("/work")));
    EXPECT_NE(tools.DeleteFolder(dataDir + QStringLiteral("/work")), 0); // gone

    // Outside the data folder, the data folder itself and empty paths are refused.
    EXPECT_NE(tools.DeleteFolder(root), 0);
    // A refused call must not have removed part of the content first.
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/a.json")));
    EXPECT_NE(tools.DeleteFolder(dataDir), 0);
    EXPECT_TRUE(QFileInfo(dataDir).isDir());
    EXPECT_NE(tools.DeleteFolder(QString()), 0);
}
