#pragma once

#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/JsonValue.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

// One pass of checks over a device (its status, its progress, a recheck) reads
// the same side files and asks for the same folders from many items, and
// nothing writes them meanwhile. While a scope is alive on a thread, each side
// file is parsed once and each folder created once. Scopes nest; the
// outermost one decides the lifetime, so every pass starts from the disk.
class TestCheckScope {
public:
    TestCheckScope();
    ~TestCheckScope();
    TestCheckScope(const TestCheckScope&) = delete;
    TestCheckScope& operator=(const TestCheckScope&) = delete;

    // The outermost scope of this thread, or null.
    static TestCheckScope* Current();

    // File and folder tests, answered once per scope.
    static bool IsFile(const QString& path);
    static bool IsDir(const QString& path);
    static bool Exists(const QString& path);
    // The clock's now and today, read once per scope: one pass judges every
    // item against the same moment.
    static TDateTime Now();
    static TDateTime Today();
    // Tells the scope that a file was just created.
    static void Created(const QString& path);

    QHash<QString, std::shared_ptr<const JsonValue>> SideFiles;
    QSet<QString> Folders;  // known to exist
    QString ClientDataDir;  // empty until asked
    QHash<QString, int> PathKinds; // 0 nothing, 1 file, 2 folder, 3 other
    TDateTime NowValue = -1;       // negative until asked

private:
    bool m_outermost = false;
};
