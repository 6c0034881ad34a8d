#include "imaging/io/DecoderClient.h"

#include "imaging/io/DecoderProcess.h"
#include "imaging/io/ImageLimits.h"
#include "imaging/io/SharedPixels.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::once_flag g_sandboxLogged;

void LogSandboxOnce(const DecoderProcess& process)
{
    std::call_once(g_sandboxLogged, [&process] {
        if (process.Filtered())
            qInfo().noquote() << "Decoder helper: seccomp filter active";
        else
            qWarning().noquote() << "Decoder helper: the kernel refused the seccomp filter; running without it:"
                                 << process.SandboxNote();
        if (process.LandlockAbi() > 0)
            qInfo().noquote() << "Decoder helper: no filesystem (Landlock ABI" << process.LandlockAbi() << ")";
        else
            qWarning().noquote() << "Decoder helper: the kernel has no Landlock; the filesystem stays reachable "
                                    "for reading:"
                                 << process.LandlockNote();
    });
}

ImagingResult NotStarted()
{
    return ImagingResult::Failure(ImagingCode::ReadFailed,
                                  QStringLiteral("Das Dekodierprogramm konnte nicht gestartet werden."));
}

// A helper is replaced after this many requests: GDCM's codecs leak a little
// on some damaged streams (found by fuzzing).
constexpr int MaxCallsPerHelper = 2000;
// An import's helper that has waited this long for its next file is ended.
constexpr auto IdleEnd = std::chrono::seconds(3);
// Helpers started ahead, so that a load (or a report decoding on every core)
// does not wait for starts.
constexpr std::size_t WarmHelpers = 4; // never more than the cap (Keep checks it)

thread_local std::uint64_t t_import = 0;

std::atomic<DecoderClient::ApplicationThreadCallHandler> g_applicationThreadCall { nullptr };
std::atomic<std::uint64_t> g_requestsSent { 0 };

bool OnApplicationThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

class Pool;
Pool& ThePool();

// Every helper the program runs: started ahead (warm, never used), working
// for a caller, or idle between two files of its import. At most Cap() run
// at once; a caller beyond that waits for one. A helper serves one import
// only; without an import it serves one request.
class Pool {
public:
    Pool()
    {
        // A fork copies the lock and the condition variable as another
        // thread left them: take the lock across the fork, and give the
        // child a condition variable without the parent's waiters.
        ::pthread_atfork([] { ThePool().m_mutex.lock(); }, [] { ThePool().m_mutex.unlock(); },
                         [] {
                             Pool& pool = ThePool();
                             new (&pool.m_changed) std::condition_variable();
                             pool.m_mutex.unlock();
                         });
    }

    ~Pool()
    {
        {
            std::unique_lock lock(m_mutex);
            m_stopping = true;
            m_changed.notify_all();
            // The keeper uses this object: it ends first.
            m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return !m_keeperRunning || m_owner != ::getpid(); });
        }
        ShutDown();
    }

    static std::size_t Cap() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

    std::uint64_t NewImport()
    {
        std::lock_guard lock(m_mutex);
        m_imports.insert(++m_lastImport);
        return m_lastImport;
    }

    void EndImport(std::uint64_t import)
    {
        std::vector<std::unique_ptr<DecoderProcess>> ending;
        {
            std::lock_guard lock(m_mutex);
            ForgetAfterFork();
            m_imports.erase(import);
            for (auto it = m_idle.begin(); it != m_idle.end();) {
                if (it->import == import) {
                    ending.push_back(std::move(it->process));
                    it = m_idle.erase(it);
                } else {
                    ++it;
                }
            }
        }
        Retire(std::move(ending));
    }

    // A helper for a request of `import` (0: none): its own idle one, a warm
    // one, a new one, or (at the cap) the first to come free. Null when
    // stopped or none could be started (`result` says why).
    std::unique_ptr<DecoderProcess> Take(std::uint64_t import, const std::atomic_bool* stop, ImagingResult* result)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DecoderClient::TimeoutMs);
        std::unique_lock lock(m_mutex);
        ForgetAfterFork();
        EnsureKeeper();
        for (;;) {
            if (import != 0) {
                for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
                    if (it->import == import) {
                        auto process = std::move(it->process);
                        m_idle.erase(it);
                        return process;
                    }
                }
            }
            if (!m_warm.empty()) {
                auto process = std::move(m_warm.back());
                m_warm.pop_back();
                m_wantWarm = true;
                m_changed.notify_all();
                return process;
            }
            // At the cap, another import's idle helper makes room.
            if (m_live >= Cap() && !m_idle.empty()) {
                std::vector<std::unique_ptr<DecoderProcess>> evicted;
                evicted.push_back(std::move(m_idle.front().process));
                m_idle.erase(m_idle.begin());
                lock.unlock();
                Retire(std::move(evicted));
                lock.lock();
                continue;
            }
            if (m_live < Cap()) {
                ++m_live;
                m_wantWarm = true;
                lock.unlock();
                auto process = std::make_unique<DecoderProcess>();
                DecoderProcess::Outcome outcome = DecoderProcess::Outcome::Failed;
                QString why;
                if (process->Start(DecoderClient::ExecutablePath(), stop, &outcome, &why)) {
                    LogSandboxOnce(*process);
                    return process;
                }
                lock.lock();
                --m_live;
                m_changed.notify_all();
                if (outcome == DecoderProcess::Outcome::Cancelled) {
                    *result = ImagingResult::Failure(ImagingCode::Cancelled);
                } else {
                    qWarning().noquote() << "Decoder helper could not be started:" << why;
                    *result = NotStarted();
                }
                return nullptr;
            }
            if (stop && stop->load()) {
                *result = ImagingResult::Failure(ImagingCode::Cancelled);
                return nullptr;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                qWarning().noquote() << "Decoder helper: none came free within" << DecoderClient::TimeoutMs << "ms";
                *result = NotStarted();
                return nullptr;
            }
            ++m_takers;
            m_changed.wait_for(lock, std::chrono::milliseconds(10));
            --m_takers;
        }
    }

    // A helper whose reply the caller is done with: idle for its import's
    // next file, or ended.
    void Give(std::unique_ptr<DecoderProcess> process, std::uint64_t import)
    {
        if (!process)
            return;
        if (!process->StartedHere()) {
            process->Abandon(); // a reply held across a fork: the parent's helper
            return;
        }
        const bool reusable = import != 0 && process->IsRunning() && process->Calls() < MaxCallsPerHelper
            // Its hard CPU limit would end it in the middle of the next request.
            && process->CpuSeconds() + DecoderProtocol::CpuSecondsPerRequest < DecoderProtocol::CpuSecondsPerHelper;
        if (reusable) {
            std::lock_guard lock(m_mutex);
            ForgetAfterFork();
            if (m_imports.count(import) != 0) {
                m_idle.push_back({ std::move(process), import, std::chrono::steady_clock::now() });
                // Only a caller waiting for room needs to know: waking the
                // keeper for every file costs the next request its lock.
                if (m_takers > 0)
                    m_changed.notify_all();
                return;
            }
        }
        std::vector<std::unique_ptr<DecoderProcess>> ending;
        ending.push_back(std::move(process));
        Retire(std::move(ending));
    }

    void ShutDown()
    {
        std::vector<std::unique_ptr<DecoderProcess>> ending;
        {
            std::unique_lock lock(m_mutex);
            ForgetAfterFork();
            m_wantWarm = false;
            // A start under way finishes first: its helper is ended with the rest.
            m_changed.wait(lock, [this] { return !m_starting; });
            for (auto& idle : m_idle)
                ending.push_back(std::move(idle.process));
            m_idle.clear();
            for (auto& warm : m_warm)
                ending.push_back(std::move(warm));
            m_warm.clear();
        }
        Retire(std::move(ending));
    }

    // Until the keeper has its warm helpers (or no room for more) and no
    // start is under way; false when that did not happen in time.
    bool WaitWarm(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        ForgetAfterFork();
        EnsureKeeper();
        m_wantWarm = true;
        m_changed.notify_all();
        return m_changed.wait_for(lock, timeout, [this] {
            return !m_starting && (m_warm.size() >= WarmHelpers || m_live >= Cap());
        });
    }

    int IdlePid()
    {
        std::lock_guard lock(m_mutex);
        ForgetAfterFork();
        if (!m_idle.empty())
            return int(m_idle.back().process->Pid());
        return m_warm.empty() ? -1 : int(m_warm.back()->Pid());
    }

    std::size_t Live()
    {
        std::lock_guard lock(m_mutex);
        ForgetAfterFork();
        return m_live;
    }

    // Ends helpers (killed ones too) and frees their places.
    void Retire(std::vector<std::unique_ptr<DecoderProcess>> ending)
    {
        if (ending.empty())
            return;
        const std::size_t count = ending.size();
        for (auto& process : ending)
            if (process && !process->StartedHere())
                process->Abandon();
        ending.clear(); // kills and reaps each
        std::lock_guard lock(m_mutex);
        m_live = m_live >= count ? m_live - count : 0;
        m_changed.notify_all();
    }

private:
    struct Idle {
        std::unique_ptr<DecoderProcess> process;
        std::uint64_t import = 0;
        std::chrono::steady_clock::time_point since;
    };

    // Ends idle helpers past their time and starts warm ones, off the callers' threads.
    void EnsureKeeper()
    {
        if (m_keeperRunning)
            return;
        m_keeperRunning = true;
        std::thread([this] { Keep(); }).detach();
    }

    void Keep()
    {
        const pid_t owner = ::getpid();
        std::unique_lock lock(m_mutex);
        bool more = false; // a warm helper was just started and more are wanted: no pause
        while (!m_stopping && owner == ::getpid()) {
            if (!more)
                m_changed.wait_for(lock, std::chrono::milliseconds(250));
            more = false;
            const auto now = std::chrono::steady_clock::now();
            std::vector<std::unique_ptr<DecoderProcess>> ending;
            for (auto it = m_idle.begin(); it != m_idle.end();) {
                if (now - it->since >= IdleEnd) {
                    ending.push_back(std::move(it->process));
                    it = m_idle.erase(it);
                } else {
                    ++it;
                }
            }
            if (!ending.empty()) {
                lock.unlock();
                Retire(std::move(ending));
                lock.lock();
            }
            if (m_wantWarm && !m_stopping && m_warm.size() < WarmHelpers && m_live < Cap()) {
                ++m_live;
                m_starting = true;
                lock.unlock();
                auto process = std::make_unique<DecoderProcess>();
                DecoderProcess::Outcome outcome = DecoderProcess::Outcome::Failed;
                QString why;
                const bool started = process->Start(DecoderClient::ExecutablePath(), nullptr, &outcome, &why);
                if (started)
                    LogSandboxOnce(*process);
                lock.lock();
                m_starting = false;
                if (started && m_wantWarm && !m_stopping) {
                    m_warm.push_back(std::move(process));
                    more = m_warm.size() < WarmHelpers;
                } else {
                    --m_live;
                    m_wantWarm = m_wantWarm && started;
                    lock.unlock();
                    process.reset();
                    lock.lock();
                }
                m_changed.notify_all();
            }
        }
        m_keeperRunning = false;
        m_changed.notify_all();
    }

    // A forked child (the corpus replay does that) must not talk to its
    // parent's helpers: it starts its own, and its own keeper.
    void ForgetAfterFork()
    {
        if (m_owner == ::getpid())
            return;
        for (auto& p : m_idle)
            p.process->Abandon();
        m_idle.clear();
        for (auto& p : m_warm)
            p->Abandon();
        m_warm.clear();
        m_live = 0;
        m_starting = false;
        m_keeperRunning = false; // the parent's thread does not exist here
        m_owner = ::getpid();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    pid_t m_owner = ::getpid();
    std::size_t m_live = 0;
    int m_takers = 0; // callers in Take waiting for a helper to come free
    std::uint64_t m_lastImport = 0;
    std::set<std::uint64_t> m_imports; // those not ended yet
    std::vector<Idle> m_idle;
    std::vector<std::unique_ptr<DecoderProcess>> m_warm;
    bool m_wantWarm = false;
    bool m_starting = false;
    bool m_stopping = false;
    bool m_keeperRunning = false;
};

Pool& ThePool()
{
    static Pool pool;
    return pool;
}

// How long a reply body of each kind may be, from what the request carried
// (its body and input file): anything longer ends the helper before the
// program allocates for it.
std::uint64_t MaxReplyBytes(DecoderRequestKind kind, std::uint64_t requestBytes, std::size_t inputs)
{
    constexpr std::uint64_t KiB = 1024;
    switch (kind) {
    case DecoderRequestKind::ReadDicomSetBatch:
        // Each input's tag list as for ReadDicomSet, plus its framing.
        return std::uint64_t(std::max<std::size_t>(inputs, 1)) * (4 * 1024 * KiB + 64) + 2 * requestBytes;
    case DecoderRequestKind::DecodePixelModule:
    case DecoderRequestKind::DecodeReducedPicture:
        return 16 * KiB; // the facts of the picture; its pixels travel in the memfd
    case DecoderRequestKind::DecodeImage:
    case DecoderRequestKind::ReadDicomSet:
        // A DICOM file's tag list: our form costs at most twice the elements
        // it was read from (the input), plus room for a deflated header.
        return 4 * 1024 * KiB + 2 * requestBytes;
    case DecoderRequestKind::WriteDicom:
        return 4 * KiB; // the file itself travels in the memfd (DicomWriteReply::MaxFileBytes)
    case DecoderRequestKind::PdfInsert:
    case DecoderRequestKind::PdfDeletePages:
    case DecoderRequestKind::PdfNormalise:
        return 2 * requestBytes + 1024 * KiB; // a document made from the ones sent
    case DecoderRequestKind::PdfRenderPage:
        return ImageLimits::MaxDecodedBytes + 64 * KiB;
    case DecoderRequestKind::PdfPageCount:
    case DecoderRequestKind::PdfHasAcroForm:
    case DecoderRequestKind::PdfCreationDate:
        return 4 * KiB;
    case DecoderRequestKind::PdfPageSizes:
    case DecoderRequestKind::PdfSearch:
        return 64 * KiB + requestBytes; // per page or per match of the document
    default:
        // Other kinds: a few KiB of facts, or records read from the input.
        return 64 * KiB + 4 * requestBytes;
    }
}

ImagingResult Damaged()
{
    return ImagingResult::Failure(ImagingCode::FormatIncorrect,
                                  QStringLiteral("Die Datei konnte nicht dekodiert werden."));
}

} // namespace

DecoderClient::Reply::Reply() = default;

DecoderClient::Reply::Reply(Reply&& other) noexcept
    : body(std::move(other.body))
    , fd(std::exchange(other.fd, -1))
    , m_helper(std::move(other.m_helper))
    , m_import(other.m_import)
{
}

DecoderClient::Reply& DecoderClient::Reply::operator=(Reply&& other) noexcept
{
    if (this != &other) {
        Release();
        body = std::move(other.body);
        fd = std::exchange(other.fd, -1);
        m_helper = std::move(other.m_helper);
        m_import = other.m_import;
    }
    return *this;
}

DecoderClient::Reply::~Reply() { Release(); }

void DecoderClient::Reply::Release()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (m_helper) {
        m_helper->ReplyPixels().Trim();
        ThePool().Give(std::move(m_helper), m_import);
    }
}

void DecoderClient::Reply::Distrust()
{
    if (!m_helper)
        return;
    qWarning().noquote() << "Decoder helper: reply not accepted; helper" << m_helper->Kill();
    std::vector<std::unique_ptr<DecoderProcess>> ending;
    ending.push_back(std::move(m_helper));
    ThePool().Retire(std::move(ending));
}

const std::uint8_t* DecoderClient::Reply::Pixels(std::size_t size)
{
    return m_helper ? m_helper->ReplyPixels().Map(fd, size) : nullptr;
}

bool DecoderClient::Reply::Read(void* target, std::size_t size) const
{
    // From the second reply of a helper on, its kept memfd is mapped here
    // already (the view stays with the helper): a copy from the mapping
    // needs no system call. A first reply is read with pread, which sets up
    // no mapping that a single file would use once.
    if (m_helper && m_helper->Calls() > 1 && size <= SharedPixels::KeptMemfdBytes) {
        if (const std::uint8_t* mapped = m_helper->ReplyPixels().Map(fd, size)) {
            std::memcpy(target, mapped, size);
            return true;
        }
        return false;
    }
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || std::uint64_t(info.st_size) < std::uint64_t(size))
        return false;
    auto* to = static_cast<char*>(target);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, to + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // the helper cut its memfd short
        done += std::size_t(n);
    }
    return true;
}

QString DecoderClient::ExecutablePath()
{
    const QString overridden = qEnvironmentVariable("TERVAN_DECODER");
    if (!overridden.isEmpty())
        return overridden;
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString beside = QFileInfo(self).absolutePath() + QStringLiteral("/tervan-decoder");
#ifdef TERVAN_DECODER_BUILD_PATH
    // The hand-check tools and helpers of the build tree live in other
    // folders than the program: they use the helper built with them.
    if (!QFileInfo(beside).isExecutable() && QFileInfo(QStringLiteral(TERVAN_DECODER_BUILD_PATH)).isExecutable())
        return QStringLiteral(TERVAN_DECODER_BUILD_PATH);
#endif
    return beside;
}

ImagingResult DecoderClient::Call(DecoderRequestKind kind, const QByteArray& body, const QString& label,
                                  const std::atomic_bool* stop, Reply* reply, const std::function<void()>& meanwhile)
{
    return Call(kind, body, -1, label, stop, reply, meanwhile);
}

int DecoderClient::OpenInput(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

DecoderClient::InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void DecoderClient::SetApplicationThreadCallHandler(ApplicationThreadCallHandler handler)
{
    g_applicationThreadCall.store(handler);
}

ImagingResult DecoderClient::Call(DecoderRequestKind kind, const QByteArray& body, int inputFd, const QString& label,
                                  const std::atomic_bool* stop, Reply* reply, const std::function<void()>& meanwhile)
{
    return Call(kind, body, inputFd >= 0 ? std::vector<int> { inputFd } : std::vector<int> {}, label, stop, reply,
                meanwhile);
}

ImagingResult DecoderClient::Call(DecoderRequestKind kind, const QByteArray& body, const std::vector<int>& inputFds,
                                  const QString& label, const std::atomic_bool* stop, Reply* reply)
{
    return Call(kind, body, inputFds, label, stop, reply, {});
}

ImagingResult DecoderClient::Call(DecoderRequestKind kind, const QByteArray& body, const std::vector<int>& inputFds,
                                  const QString& label, const std::atomic_bool* stop, Reply* reply,
                                  const std::function<void()>& meanwhile)
{
    if (const ApplicationThreadCallHandler handler = g_applicationThreadCall.load(); handler && OnApplicationThread())
        handler(kind, label);
    *reply = Reply();
    if (inputFds.size() > MaxInputsPerRequest)
        return ImagingResult::Failure(ImagingCode::ReadFailed);
    if (stop && stop->load())
        return ImagingResult::Failure(ImagingCode::Cancelled);
    const std::uint64_t import = t_import;
    ImagingResult notTaken;
    std::unique_ptr<DecoderProcess> process = ThePool().Take(import, stop, &notTaken);
    if (!process)
        return notTaken;
    // A helper that failed is gone: its place is free again.
    const auto retire = [&process] {
        std::vector<std::unique_ptr<DecoderProcess>> ending;
        ending.push_back(std::move(process));
        ThePool().Retire(std::move(ending));
    };
    std::uint64_t inputBytes = 0;
    for (int inputFd : inputFds) {
        struct stat st {};
        if (inputFd >= 0 && ::fstat(inputFd, &st) == 0 && st.st_size > 0)
            inputBytes += std::uint64_t(st.st_size);
    }
    DecoderReplyStatus status = DecoderReplyStatus::Ok;
    QString why;
    ++g_requestsSent;
    const DecoderProcess::Outcome outcome = process->Call(
        kind, body, DecoderChannel::Fds(inputFds), stop, TimeoutMs,
        MaxReplyBytes(kind, std::uint64_t(body.size()) + inputBytes, inputFds.size()), &status, &reply->body,
        &reply->fd, &why, meanwhile);
    if (outcome == DecoderProcess::Outcome::Cancelled) {
        retire();
        return ImagingResult::Failure(ImagingCode::Cancelled);
    }
    if (outcome == DecoderProcess::Outcome::Failed) {
        qWarning().noquote() << "Decoder helper failed on" << label << "-" << why;
        retire();
        return Damaged();
    }
    if (status != DecoderReplyStatus::Ok) {
        // A refusal is a doubt too: this helper serves nobody else.
        qWarning().noquote() << "Decoder helper refused request" << std::uint32_t(kind) << "for" << label
                             << "- status" << std::uint32_t(status) << "; helper" << process->Kill();
        *reply = Reply();
        retire();
        return Damaged();
    }
    reply->m_helper = std::move(process);
    reply->m_import = import;
    return ImagingResult::Success();
}

void DecoderClient::ShutDownIdle() { ThePool().ShutDown(); }

bool DecoderClient::WaitForWarmHelpers(int timeoutMs)
{
    return ThePool().WaitWarm(std::chrono::milliseconds(timeoutMs));
}

int DecoderClient::IdleHelperPid() { return ThePool().IdlePid(); }

std::uint64_t DecoderClient::RequestsSent() { return g_requestsSent.load(); }

std::size_t DecoderClient::RunningHelpers() { return ThePool().Live(); }

std::size_t DecoderClient::MaxHelpers() { return Pool::Cap(); }

DecoderClient::Import::Import()
    : m_id(ThePool().NewImport())
{
}

DecoderClient::Import::~Import() { ThePool().EndImport(m_id); }

DecoderClient::Import::Scope::Scope(const Import& import)
    : m_previous(std::exchange(t_import, import.m_id))
{
}

DecoderClient::Import::Scope::Scope(std::uint64_t importId)
    : m_previous(std::exchange(t_import, importId))
{
}

std::uint64_t DecoderClient::Import::CurrentId() { return t_import; }

DecoderClient::Import::Scope::~Scope() { t_import = m_previous; }
