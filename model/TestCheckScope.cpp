/*
 * Remembers file system answers and the current time while a scope is alive on the thread. The
 * first scope built enters itself in a thread-local pointer and its destructor resets that
 * pointer; nested scopes leave it alone. The static methods work through the pointer, and without
 * one they ask the disk or the clock on each call.
 */
#include "model/TestCheckScope.h"

#include "foundation/core/Clock.h"

#include <QFileInfo>

namespace {

thread_local TestCheckScope* t_current = nullptr;

int KindOf(const QString& path)
{
    const QFileInfo info(path);
    if (info.isFile())
        return 1;
    if (info.isDir())
        return 2;
    return info.exists() ? 3 : 0;
}

int ScopedKindOf(const QString& path)
{
    if (path.isEmpty())
        return 0;
    if (!t_current)
        return KindOf(path);
    const auto found = t_current->PathKinds.constFind(path);
    if (found != t_current->PathKinds.constEnd())
        return found.value();
    // A missing path is remembered as 0 too, so a file made during the scope stays missing until
    // Created is called for it.
    const int kind = KindOf(path);
    t_current->PathKinds.insert(path, kind);
    return kind;
}

} // namespace

TestCheckScope::TestCheckScope()
{
    if (!t_current) {
        t_current = this;
        m_outermost = true;
    }
}

TestCheckScope::~TestCheckScope()
{
    if (m_outermost)
        t_current = nullptr;
}

TestCheckScope* TestCheckScope::Current()
{
    return t_current;
}

bool TestCheckScope::IsFile(const QString& path)
{
    return ScopedKindOf(path) == 1;
}

bool TestCheckScope::IsDir(const QString& path)
{
    return ScopedKindOf(path) == 2;
}

bool TestCheckScope::Exists(const QString& path)
{
    return ScopedKindOf(path) != 0;
}

TDateTime TestCheckScope::Now()
{
    if (!t_current)
        return ::Now();
    if (t_current->NowValue < 0)
        t_current->NowValue = ::Now();
    return t_current->NowValue;
}

TDateTime TestCheckScope::Today()
{
    return DateOf(Now());
}

void TestCheckScope::Created(const QString& path)
{
    if (t_current) {
        t_current->PathKinds.remove(path);
        t_current->SideFiles.remove(path);
    }
}
