#include "foundation/platform/StoredPair.h"

#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonValue.h"
#include "foundation/core/JsonWriter.h"
#include "foundation/platform/AtomicFile.h"
#include "foundation/platform/ShellFolders.h"
#include "foundation/platform/StagingArea.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <atomic>
#include <optional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<void (*)()> g_betweenSteps { nullptr };

bool Fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

using Kind = StoredPair::Step::Kind;

bool Exists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool RenameFile(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Carries out one step. Recovering, a step that already happened is passed:
// a rename whose source is gone, a folder already moved aside.
bool Carry(const StoredPair::Step& step, bool recovering, QString* error)
{
    const QByteArray target = QFile::encodeName(step.target);
    switch (step.kind) {
    case Kind::RemoveTree:
        // Only ever a folder this program moved aside; links are removed, not followed.
        if (Exists(step.target) && !QDir(step.target).removeRecursively())
            qWarning("Tervan: a replaced folder could not be removed completely");
        return true;
    case Kind::MoveAside:
        if (recovering && (Exists(step.target) || !Exists(step.temporary)))
            return true;
        break;
    case Kind::Place:
    case Kind::Replace:
        break;
    }
    if (step.temporary.isEmpty()) {
        if (::unlink(target.constData()) != 0 && errno != ENOENT)
            return Fail(error, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!RenameFile(step.temporary, step.target)) {
        if (!(recovering && errno == ENOENT))
            return Fail(error, QString::fromLocal8Bit(std::strerror(errno)));
    }
    StagingArea::SyncFolder(QFileInfo(step.target).absolutePath());
    return true;
}

// After steps[failed] failed: the folder renames before it are undone, last
// first, up to the first file step (a replaced file cannot come back).
void UndoFolderSteps(const std::vector<StoredPair::Step>& steps, size_t failed)
{
    for (size_t i = failed; i-- > 0;) {
        const StoredPair::Step& step = steps[i];
        if (step.kind != Kind::MoveAside && step.kind != Kind::Place)
            break;
        if (!RenameFile(step.target, step.temporary))
            qWarning("Tervan: a folder could not be put back: %s", std::strerror(errno));
        StagingArea::SyncFolder(QFileInfo(step.temporary).absolutePath());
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

QByteArray JournalBytes(const std::vector<StoredPair::Step>& steps)
{
    JsonValue list = JsonValue::MakeArray();
    for (const StoredPair::Step& step : steps) {
        JsonValue item = JsonValue::MakeObject();
        item.Append(QStringLiteral("temporary"), JsonValue::MakeString(step.temporary));
        item.Append(QStringLiteral("target"), JsonValue::MakeString(step.target));
        if (step.kind != Kind::Replace)
            item.Append(QStringLiteral("kind"), JsonValue::MakeString(QString::fromLatin1(KindName(step.kind))));
        list.Push(std::move(item));
    }
    JsonValue root = JsonValue::MakeObject();
    root.Append(QStringLiteral("steps"), std::move(list));
    return WriteJson(root) + "\r\n";
}

std::optional<std::vector<StoredPair::Step>> ReadJournal(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<JsonValue> root = ParseJson(file.readAll());
    const JsonValue* list = root ? root->Find(QStringLiteral("steps")) : nullptr;
    if (!list || !list->IsArray())
        return std::nullopt;
    std::vector<StoredPair::Step> steps;
    for (const JsonValue& item : list->Items()) {
        const JsonValue* temporary = item.Find(QStringLiteral("temporary"));
        const JsonValue* target = item.Find(QStringLiteral("target"));
        if (!temporary || !target || !temporary->IsString() || !target->IsString()
            || !QFileInfo(target->StringValue()).isAbsolute())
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
        steps.push_back({temporary->StringValue(), target->StringValue(), kind});
    }
    return steps;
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
    if (folder.isEmpty()) {
        Discard(steps);
        return Fail(error, QStringLiteral("Der Datenordner fehlt."));
    }
    // Named by time first, so that start-up completes older pairs first.
    const QString journal = folder + QLatin1Char('/')
        + QStringLiteral("%1-%2.json")
              .arg(QDateTime::currentMSecsSinceEpoch(), 15, 10, QLatin1Char('0'))
              .arg(QUuid::createUuid().toString(QUuid::Id128));
    if (!WriteFileAtomically(journal, JournalBytes(steps), error, true)) {
        Discard(steps);
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0)
            if (auto hook = g_betweenSteps.load())
                hook();
        if (!Carry(steps[i], false, error)) {
            UndoFolderSteps(steps, i);
            ok = false;
            break;
        }
    }
    // A failed step is not retried at start-up: the page keeps its changes and
    // its next save writes the pair again.
    Discard(steps);
    QFile::remove(journal);
    StagingArea::SyncFolder(folder);
    return ok;
}

int Recover()
{
    const QString data = StagingArea::ClientDataFolder();
    if (data.isEmpty())
        return 0;
    int completed = 0;
    const QString folder = data + QStringLiteral("/journal");
    if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink()) {
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QString& name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            if (const auto steps = ReadJournal(path)) {
                bool all = true;
                for (const Step& step : *steps) {
                    QString reason;
                    if (!Carry(step, true, &reason)) {
                        all = false;
                        qWarning("Tervan: an interrupted file pair could not be completed: %s", qUtf8Printable(reason));
                    }
                }
                if (all)
                    ++completed;
            }
            QFile::remove(path);
        }
        StagingArea::SyncFolder(folder);
    }
    RemoveDeviceFolderTemporaries(data);
    return completed;
}

void SetBetweenStepsHook(void (*hook)())
{
    g_betweenSteps.store(hook);
}

} // namespace StoredPair
