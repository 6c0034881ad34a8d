/*
 * Checks that MakePathInside and CreateEmptyFileInside create things only below a given root and
 * refuse any path that passes through a link. One test builds a temporary root with links and a
 * plain file, runs a table of folders and then a table of files against it, and finally inspects
 * what was left on disk. The order matters: the files go into folders made by the first table.
 */
#include "foundation/platform/ContainedPath.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

TEST(ContainedPathTest, CreatesOnlyBelowTheRootAndThroughNoLink)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    ASSERT_TRUE(root.isValid() && outside.isValid());
    const QString r = root.path();
    // One link leads out of the root and the other, "alias", to a folder inside it, so both kinds
    // are refused for being links and not for their target.
    ASSERT_TRUE(QFile::link(outside.path(), r + QStringLiteral("/away")));
    ASSERT_TRUE(QDir().mkpath(r + QStringLiteral("/inner")));
    ASSERT_TRUE(QFile::link(r + QStringLiteral("/inner"), r + QStringLiteral("/alias")));
    QFile plain(r + QStringLiteral("/plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    // Refused besides links: a parent that is a plain file, ".." climbing above the root, a path
    // elsewhere, the root itself and a relative path.
    const struct {
        QString folder;
        bool made;
    } folders[] = {
        {r + QStringLiteral("/a/b/c"), true},
        {r + QStringLiteral("/a/b/c"), true}, // existing: fine
        {r + QStringLiteral("/away/x"), false},
        {r + QStringLiteral("/alias/x"), false}, // a link even when it stays inside
        {r + QStringLiteral("/plain/x"), false},
        {r + QStringLiteral("/a/../../x"), false},
        {outside.path() + QStringLiteral("/x"), false},
        {r, false},
        {QStringLiteral("relative/x"), false},
    };
    for (const auto& c : folders) {
        QString error;
        EXPECT_EQ(MakePathInside(c.folder, r, &error), c.made) << c.folder.toStdString();
        // The error text is filled exactly when the call fails, so callers can rely on either
        // sign.
        EXPECT_EQ(error.isEmpty(), c.made) << c.folder.toStdString();
    }
    // Created folders must not be readable by group or others.
    EXPECT_EQ((QFileInfo(r + QStringLiteral("/a/b")).permissions() & (QFile::ReadOther | QFile::ReadGroup)),
              QFile::Permissions());

    const struct {
        QString file;
        bool made;
    } files[] = {
        {r + QStringLiteral("/a/b/c/empty"), true},
        {r + QStringLiteral("/a/b/c/empty"), false}, // never replaced
        {r + QStringLiteral("/away/empty"), false},
        {r + QStringLiteral("/missing/empty"), false},
    };
    for (const auto& c : files) {
        QString error;
        EXPECT_EQ(CreateEmptyFileInside(c.file, r, &error), c.made) << c.file.toStdString();
        EXPECT_EQ(error.isEmpty(), c.made) << c.file.toStdString();
    }
    EXPECT_EQ(QFileInfo(r + QStringLiteral("/a/b/c/empty")).size(), 0);
    // Hidden entries are listed too, so a refused call that still left something behind the link
    // would show up.
    EXPECT_TRUE(QDir(outside.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}
