#include "foundation/platform/StoredPair.h"

#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonValue.h"
#include "foundation/core/JsonWriter.h"
#include "foundation/platform/AtomicFile.h"
#include "foundation/platform/ContainedPath.h"
#include "foundation/platform/GuardedDelete.h"
#include "foundation/platform/ShellFolders.h"
#include "foundation/platform/StagingArea.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcRecovery, "tervan.recovery")

std::atomic<void (*)()> g_betweenSteps { nullptr };

// A journal is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 kMaxJournalBytes = 1 << 20;

bool Fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

QString Reason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

using Kind = StoredPair::Step::Kind;

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) { }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }
    void Reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A path a step names, reached from the client data folder without following a
// link: the open folder holding it and its name there. No folder when one on
// the way is missing (then the path is not there either).
struct Entry {
    QString path;
    QStringList parts; // below the data folder, the name last
    Descriptor folder;
    QString Name() const { return parts.isEmpty() ? QString() : parts.last(); }
    bool Stat(struct stat* st) const
    {
        return folder.Valid()
            && ::fstatat(folder.Get(), QFile::encodeName(Name()).constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    bool Exists() const
    {
        struct stat st {};
        return Stat(&st);
    }
    // The top folder below the data folder ("staging", "work", ...; a device's otherwise).
    QString Area() const { return parts.size() > 1 ? parts.first() : QString(); }
};

struct Planned {
    StoredPair::Step step;
    QString identity; // of a staged file: device, inode and size, so start-up tells "renamed" from "lost"
    Entry temporary;
    Entry target;
};

QString Identity(const struct stat& st)
{
    return QStringLiteral("%1:%2:%3")
        .arg(quint64(st.st_dev))
        .arg(quint64(st.st_ino))
        .arg(qint64(st.st_size));
}

// Resolves path below the open data folder; false with the reason when it is
// not below it or its way passes a link.
bool Reach(int rootFd, const QString& root, const QString& path, Entry* entry, QString* why)
{
    entry->path = path;
    if (!PathPartsBelow(path, root, &entry->parts))
        return Fail(why, QStringLiteral("%1 is not below the data folder").arg(path));
    const int fd = OpenFolderBeneath(rootFd, entry->parts.mid(0, entry->parts.size() - 1));
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        return Fail(why, QStringLiteral("%1 passes a link or leaves the data folder (%2)").arg(path, Reason(errno)));
    }
    entry->folder = Descriptor(fd);
    return true;
}

// What each kind may name: whatever lands outside "work" comes from "staging"
// or "work", whatever is removed as a tree lies in "work". A staged file may
// also lie beside its target (when staging is on another filesystem).
bool AllowedPlaces(const Planned& planned, QString* why)
{
    const Entry& temporary = planned.temporary;
    const Entry& target = planned.target;
    const QString work = QStringLiteral("work");
    const QString staging = QStringLiteral("staging");
    const QString journal = QStringLiteral("journal");
    bool allowed = true;
    switch (planned.step.kind) {
    case Kind::Replace:
        if (planned.step.temporary.isEmpty()) {
            allowed = target.Area() != staging && target.Area() != journal;
        } else {
            static const QRegularExpression beside(QStringLiteral("^\\..+\\.[A-Za-z0-9]{6}$"));
            const bool staged = temporary.Area() == staging && temporary.parts.size() == 2;
            const bool besideTarget = temporary.parts.mid(0, temporary.parts.size() - 1)
                    == target.parts.mid(0, target.parts.size() - 1)
                && temporary.Name() == QLatin1Char('.') + target.Name() + temporary.Name().right(7)
                && beside.match(temporary.Name()).hasMatch();
            allowed = (staged || besideTarget) && target.Area() != staging && target.Area() != journal
                && target.Area() != work;
        }
        break;
    case Kind::MoveAside:
        allowed = temporary.Area() != staging && temporary.Area() != journal && temporary.Area() != work
            && target.Area() == work;
        break;
    case Kind::Place:
        allowed = temporary.Area() == work && target.Area() != staging && target.Area() != journal
            && target.Area() != work;
        break;
    case Kind::RemoveTree:
        allowed = target.Area() == work && target.parts.size() == 2;
        break;
    }
    if (!allowed)
        return Fail(why, QStringLiteral("a step names a place it never uses: %1 -> %2")
                             .arg(planned.step.temporary, planned.step.target));
    return true;
}

// Every path of every step reached below the data folder and in its place, or
// false with the reason: then nothing of the steps may be carried out.
bool Plan(int rootFd, const QString& root, const std::vector<StoredPair::Step>& steps,
          const std::vector<QString>& identities, std::vector<Planned>* plan, QString* why)
{
    plan->clear();
    for (size_t i = 0; i < steps.size(); ++i) {
        Planned planned;
        planned.step = steps[i];
        planned.identity = i < identities.size() ? identities[i] : QString();
        if (!planned.step.temporary.isEmpty() && !Reach(rootFd, root, planned.step.temporary, &planned.temporary, why))
            return false;
        if (!Reach(rootFd, root, planned.step.target, &planned.target, why) || !AllowedPlaces(planned, why))
            return false;
        struct stat st {};
        if (planned.step.kind == Kind::Replace && !planned.step.temporary.isEmpty() && planned.temporary.Stat(&st)) {
            if (!S_ISREG(st.st_mode))
                return Fail(why, QStringLiteral("%1 is no staged file").arg(planned.step.temporary));
            if (!planned.identity.isEmpty() && planned.identity != Identity(st))
                return Fail(why, QStringLiteral("%1 is not the file that was staged").arg(planned.step.temporary));
        }
        if (planned.step.kind == Kind::Place && planned.temporary.Stat(&st) && !S_ISDIR(st.st_mode))
            return Fail(why, QStringLiteral("%1 is no folder").arg(planned.step.temporary));
        plan->push_back(std::move(planned));
    }
    return true;
}

bool RenameEntry(const Entry& from, const Entry& to)
{
    if (!from.folder.Valid() || !to.folder.Valid()) {
        errno = ENOENT;
        return false;
    }
    return ::renameat(from.folder.Get(), QFile::encodeName(from.Name()).constData(), to.folder.Get(),
                      QFile::encodeName(to.Name()).constData())
        == 0;
}

// Carries out one step. Recovering, a step that already happened is passed:
// a rename whose source is gone, a folder already moved aside.
bool Carry(const Planned& planned, bool recovering, QString* error)
{
    const StoredPair::Step& step = planned.step;
    switch (step.kind) {
    case Kind::RemoveTree:
        // Only ever what this program moved aside into "work"; links are removed, not followed.
        if (planned.target.folder.Valid()) {
            const int code = DeleteEntryAt(planned.target.folder.Get(), planned.target.Name());
            if (code != 0 && code != ENOENT)
                qWarning("Tervan: a replaced folder could not be removed completely: %s", std::strerror(code));
        }
        return true;
    case Kind::MoveAside:
        if (recovering && (planned.target.Exists() || !planned.temporary.Exists()))
            return true;
        break;
    case Kind::Place:
    case Kind::Replace:
        break;
    }
    if (step.temporary.isEmpty()) {
        if (planned.target.folder.Valid()
            && ::unlinkat(planned.target.folder.Get(), QFile::encodeName(planned.target.Name()).constData(), 0) != 0
            && errno != ENOENT)
            return Fail(error, Reason(errno));
    } else if (!RenameEntry(planned.temporary, planned.target)) {
        if (!(recovering && errno == ENOENT))
            return Fail(error, Reason(errno));
    }
    if (planned.target.folder.Valid())
        ::fsync(planned.target.folder.Get());
    return true;
}

// After plan[failed] failed: the folder renames before it are undone, last
// first, up to the first file step (a replaced file cannot come back).
void UndoFolderSteps(const std::vector<Planned>& plan, size_t failed)
{
    for (size_t i = failed; i-- > 0;) {
        const Planned& planned = plan[i];
        if (planned.step.kind != Kind::MoveAside && planned.step.kind != Kind::Place)
            break;
        if (!RenameEntry(planned.target, planned.temporary))
            qWarning("Tervan: a moved file or folder could not be put back: %s", std::strerror(errno));
        if (planned.temporary.folder.Valid())
            ::fsync(planned.temporary.folder.Get());
    }
}

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::MoveAside: return "moveaside";
    case Kind::Place: return "place";
    case Kind::RemoveTree: return "removetree";
    case Kind::Replace: break;
    }
    return "replace";
}

std::optional<Kind> KindFromName(const QString& name)
{
    for (Kind kind : {Kind::Replace, Kind::MoveAside, Kind::Place, Kind::RemoveTree})
        if (name == QLatin1String(KindName(kind)))
            return kind;
    return std::nullopt;
}

QByteArray JournalBytes(const std::vector<Planned>& plan)
{
    JsonValue list = JsonValue::MakeArray();
    for (const Planned& planned : plan) {
        JsonValue item = JsonValue::MakeObject();
        item.Append(QStringLiteral("temporary"), JsonValue::MakeString(planned.step.temporary));
        item.Append(QStringLiteral("target"), JsonValue::MakeString(planned.step.target));
        if (planned.step.kind != Kind::Replace)
            item.Append(QStringLiteral("kind"), JsonValue::MakeString(QString::fromLatin1(KindName(planned.step.kind))));
        if (!planned.identity.isEmpty())
            item.Append(QStringLiteral("staged"), JsonValue::MakeString(planned.identity));
        list.Push(std::move(item));
    }
    JsonValue root = JsonValue::MakeObject();
    root.Append(QStringLiteral("steps"), std::move(list));
    return WriteJson(root) + "\r\n";
}

struct Journal {
    std::vector<StoredPair::Step> steps;
    std::vector<QString> identities;
};

std::optional<Journal> ParseJournal(const QByteArray& bytes)
{
    const std::optional<JsonValue> root = ParseJson(bytes);
    const JsonValue* list = root && root->IsObject() ? root->Find(QStringLiteral("steps")) : nullptr;
    if (!list || !list->IsArray() || list->Items().empty())
        return std::nullopt;
    Journal journal;
    for (const JsonValue& item : list->Items()) {
        if (!item.IsObject())
            return std::nullopt;
        const JsonValue* temporary = item.Find(QStringLiteral("temporary"));
        const JsonValue* target = item.Find(QStringLiteral("target"));
        if (!temporary || !target || !temporary->IsString() || !target->IsString())
            return std::nullopt;
        Kind kind = Kind::Replace;
        if (const JsonValue* name = item.Find(QStringLiteral("kind"))) {
            const std::optional<Kind> known = name->IsString() ? KindFromName(name->StringValue()) : std::nullopt;
            if (!known)
                return std::nullopt;
            kind = *known;
        }
        if (kind != Kind::RemoveTree && kind != Kind::Replace && temporary->StringValue().isEmpty())
            return std::nullopt;
        QString identity;
        if (const JsonValue* staged = item.Find(QStringLiteral("staged"))) {
            if (!staged->IsString())
                return std::nullopt;
            identity = staged->StringValue();
        }
        journal.steps.push_back({temporary->StringValue(), target->StringValue(), kind});
        journal.identities.push_back(identity);
    }
    return journal;
}

// The bytes of a journal, read without following a link; empty with the reason
// when it is no regular file of a journal's size.
std::optional<QByteArray> ReadJournalAt(int folderFd, const QString& name, QString* why)
{
    const Descriptor fd(
        ::openat(folderFd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        Fail(why, QStringLiteral("cannot be opened (%1)").arg(Reason(errno)));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxJournalBytes) {
        Fail(why, QStringLiteral("is no journal file"));
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Fail(why, QStringLiteral("cannot be read (%1)").arg(Reason(errno)));
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        if (bytes.size() > kMaxJournalBytes) {
            Fail(why, QStringLiteral("is no journal file"));
            return std::nullopt;
        }
    }
    return bytes;
}

// A journal that is not carried out stays for a look, out of the way of the
// next start: "journal/kept/<name>.<why>".
void KeepAside(int journalFd, const QString& name, const char* suffix)
{
    if (::mkdirat(journalFd, "kept", 0700) != 0 && errno != EEXIST)
        return;
    const Descriptor kept(::openat(journalFd, "kept", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const QByteArray from = QFile::encodeName(name);
    QByteArray to = from + '.' + suffix;
    struct stat st {};
    for (int n = 2; kept.Valid() && ::fstatat(kept.Get(), to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && n < 100; ++n)
        to = from + '.' + suffix + '.' + QByteArray::number(n);
    if (!kept.Valid() || ::renameat(journalFd, from.constData(), kept.Get(), to.constData()) != 0) {
        // Never carried out: one that cannot be kept is better gone than repeated at every start.
        ::unlinkat(journalFd, from.constData(), 0);
        return;
    }
    ::fsync(kept.Get());
}

enum class Outcome { Completed, Refused, Incomplete };

// One journal at start-up: refused whole when any path it names is not where
// this program puts its files; nothing completed when a staged file it names
// is lost; else completed.
Outcome RecoverJournal(int rootFd, const QString& root, int journalFd, const QString& name)
{
    QString why;
    const std::optional<QByteArray> bytes = ReadJournalAt(journalFd, name, &why);
    std::optional<Journal> journal;
    if (bytes) {
        journal = ParseJournal(*bytes);
        if (!journal)
            why = QStringLiteral("is unreadable or cut off");
    }
    std::vector<Planned> plan;
    if (!journal || !Plan(rootFd, root, journal->steps, journal->identities, &plan, &why)) {
        KeepAside(journalFd, name, "refused");
        qCWarning(lcRecovery).noquote() << "Start-up recovery refused the journal" << name << "and touched nothing it names:"
                                        << why;
        return Outcome::Refused;
    }

    // A staged file that is neither there nor renamed onto its target is lost:
    // then the pair keeps what it had.
    QString lost;
    for (const Planned& planned : plan) {
        if (planned.step.kind != Kind::Replace || planned.step.temporary.isEmpty() || planned.temporary.Exists())
            continue;
        struct stat st {};
        const bool renamed = planned.identity.isEmpty() || (planned.target.Stat(&st) && Identity(st) == planned.identity);
        if (!renamed) {
            lost = planned.step.temporary;
            break;
        }
    }
    if (!lost.isEmpty()) {
        // Folder renames already done go back: a volume keeps its old folder.
        for (size_t i = plan.size(); i-- > 0;) {
            const Planned& planned = plan[i];
            const bool done = (planned.step.kind == Kind::MoveAside || planned.step.kind == Kind::Place)
                && planned.target.Exists() && !planned.temporary.Exists();
            if (done && !RenameEntry(planned.target, planned.temporary))
                qCWarning(lcRecovery, "a moved folder could not be put back: %s", std::strerror(errno));
        }
        KeepAside(journalFd, name, "incomplete");
        qCWarning(lcRecovery).noquote() << "Start-up recovery completed nothing of the journal" << name
                                        << "because its staged file is missing:" << lost;
        return Outcome::Incomplete;
    }

    QStringList failures;
    for (const Planned& planned : plan) {
        QString reason;
        if (!Carry(planned, true, &reason))
            failures << planned.step.target + QStringLiteral(": ") + reason;
    }
    if (!failures.isEmpty()) {
        KeepAside(journalFd, name, "incomplete");
        qCWarning(lcRecovery).noquote() << "Start-up recovery could not complete the journal" << name << ":"
                                        << failures.join(QStringLiteral("; "));
        return Outcome::Incomplete;
    }
    ::unlinkat(journalFd, QFile::encodeName(name).constData(), 0);
    qCWarning(lcRecovery).noquote() << "Start-up recovery completed the interrupted journal" << name;
    return Outcome::Completed;
}

QStringList EntryNames(int folderFd)
{
    QStringList names;
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    // Named by time first: older pairs are completed first.
    names.sort();
    return names;
}

// Hidden temporaries a crash left beside stored files (".name.XXXXXX").
int RemoveDeviceFolderTemporaries(const QString& data)
{
    static const QRegularExpression temporaryName(QStringLiteral("^\\..+\\.[A-Za-z0-9]{6}$"));
    int removed = 0;
    // Device folders lie anywhere below the client data folder; links are not followed.
    QDirIterator it(data, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink() || !temporaryName.match(info.fileName()).hasMatch())
            continue;
        if (QFile::remove(info.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

} // namespace

namespace StoredPair {

QString JournalFolder()
{
    const QString data = StagingArea::ClientDataFolder();
    if (data.isEmpty())
        return QString();
    const QString folder = data + QStringLiteral("/journal");
    return EnsurePrivateDir(folder) ? folder : QString();
}

QString Stage(const QString& target, const QByteArray& bytes, QString* error)
{
    QString temporary;
    const int fd = StagingArea::CreateTemporary(target, &temporary, error);
    if (fd < 0)
        return QString();
    if (!StagingArea::WriteAll(fd, bytes.constData(), bytes.size(), error)) {
        ::close(fd);
        QFile::remove(temporary);
        return QString();
    }
    if (!StagingArea::SyncAndClose(fd, error)) {
        QFile::remove(temporary);
        return QString();
    }
    return temporary;
}

void Discard(const std::vector<Step>& steps)
{
    // Only staged files: a folder step's source is a live or an owned folder.
    for (const Step& step : steps)
        if (step.kind == Step::Kind::Replace && !step.temporary.isEmpty() && !QFileInfo(step.temporary).isDir())
            QFile::remove(step.temporary);
}

bool Apply(const std::vector<Step>& steps, QString* error)
{
    for (const Step& step : steps) {
        if (step.kind == Step::Kind::Replace && !step.temporary.isEmpty() && QFileInfo(step.target).isDir()) {
            Discard(steps);
            return Fail(error, QStringLiteral("%1 ist ein Ordner.").arg(step.target));
        }
    }
    const QString folder = JournalFolder();
    const QString data = StagingArea::ClientDataFolder();
    const Descriptor root(data.isEmpty() ? -1 : ::open(QFile::encodeName(data).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.isEmpty() || !root.Valid()) {
        Discard(steps);
        return Fail(error, QStringLiteral("Der Datenordner fehlt."));
    }
    // What start-up would refuse is never journalled.
    std::vector<Planned> plan;
    QString why;
    if (!Plan(root.Get(), data, steps, {}, &plan, &why)) {
        Discard(steps);
        qCWarning(lcRecovery).noquote() << "File steps refused:" << why;
        return Fail(error, QStringLiteral("Der Pfad liegt nicht im Datenordner oder führt über eine Verknüpfung."));
    }
    for (Planned& planned : plan) {
        struct stat st {};
        if (planned.step.kind == Kind::Replace && !planned.step.temporary.isEmpty() && planned.temporary.Stat(&st))
            planned.identity = Identity(st);
    }
    // Named by time first, so that start-up completes older pairs first.
    const QString journal = folder + QLatin1Char('/')
        + QStringLiteral("%1-%2.json")
              .arg(QDateTime::currentMSecsSinceEpoch(), 15, 10, QLatin1Char('0'))
              .arg(QUuid::createUuid().toString(QUuid::Id128));
    if (!WriteFileAtomically(journal, JournalBytes(plan), error, true)) {
        Discard(steps);
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < plan.size(); ++i) {
        if (i > 0)
            if (auto hook = g_betweenSteps.load())
                hook();
        if (!Carry(plan[i], false, error)) {
            UndoFolderSteps(plan, i);
            ok = false;
            break;
        }
    }
    // A failed step is not retried at start-up: the page keeps its changes and
    // its next save writes the pair again. The journal goes before the staged
    // files, so a start-up never finds it with its files gone.
    QFile::remove(journal);
    StagingArea::SyncFolder(folder);
    Discard(steps);
    return ok;
}

int Recover()
{
    const QString data = StagingArea::ClientDataFolder();
    if (data.isEmpty())
        return 0;
    const Descriptor root(::open(QFile::encodeName(data).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid())
        return 0;
    int completed = 0;
    const Descriptor journal(::openat(root.Get(), "journal", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (journal.Valid()) {
        for (const QString& name : EntryNames(journal.Get())) {
            if (name == QLatin1String("kept"))
                continue;
            if (RecoverJournal(root.Get(), data, journal.Get(), name) == Outcome::Completed)
                ++completed;
        }
        ::fsync(journal.Get());
    } else if (errno != ENOENT) {
        qCWarning(lcRecovery, "Start-up recovery found no usable journal folder: %s", std::strerror(errno));
    }
    RemoveDeviceFolderTemporaries(data);
    return completed;
}

void SetBetweenStepsHook(void (*hook)())
{
    g_betweenSteps.store(hook);
}

} // namespace StoredPair
