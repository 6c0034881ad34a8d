#include "imaging/io/DecoderClient.h"

#include "imaging/io/DecoderProcess.h"

#include <QDebug>
#include <QFileInfo>

#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Helpers kept idle beyond this are ended: more loading threads than this
// rarely run at once.
constexpr std::size_t MaxIdle = 4;
// A helper is replaced after this many requests: GDCM's codecs leak a little
// on some damaged streams (found by fuzzing), and a helper lives long.
constexpr int MaxCallsPerHelper = 2000;

class Pool {
public:
    ~Pool() { ShutDown(); }

    std::unique_ptr<DecoderProcess> Take()
    {
        std::lock_guard lock(m_mutex);
        ForgetAfterFork();
        if (m_idle.empty())
            return nullptr;
        auto process = std::move(m_idle.back());
        m_idle.pop_back();
        return process;
    }

    void Give(std::unique_ptr<DecoderProcess> process)
    {
        if (!process || !process->IsRunning() || process->Calls() >= MaxCallsPerHelper)
            return;
        if (!process->StartedHere()) {
            process->Abandon(); // a reply held across a fork: the parent's helper
            return;
        }
        std::lock_guard lock(m_mutex);
        ForgetAfterFork();
        if (m_idle.size() < MaxIdle)
            m_idle.push_back(std::move(process));
    }

    void ShutDown()
    {
        std::vector<std::unique_ptr<DecoderProcess>> ending;
        {
            std::lock_guard lock(m_mutex);
            ForgetAfterFork();
            ending.swap(m_idle);
        }
        ending.clear();
    }

    int IdlePid()
    {
        std::lock_guard lock(m_mutex);
        ForgetAfterFork();
        return m_idle.empty() ? -1 : int(m_idle.back()->Pid());
    }

    // A forked child (the corpus replay does that) must not talk to its
    // parent's helpers: it starts its own.
    void ForgetAfterFork()
    {
        if (m_owner == ::getpid())
            return;
        for (auto& p : m_idle)
            p->Abandon();
        m_idle.clear();
        m_owner = ::getpid();
    }

private:
    std::mutex m_mutex;
    pid_t m_owner = ::getpid();
    std::vector<std::unique_ptr<DecoderProcess>> m_idle;
};

Pool& ThePool()
{
    static Pool pool;
    return pool;
}

std::once_flag g_sandboxLogged;

void LogSandboxOnce(const DecoderProcess& process)
{
    std::call_once(g_sandboxLogged, [&process] {
        if (process.Filtered())
            qInfo().noquote() << "Decoder helper: seccomp filter active";
        else
            qWarning().noquote() << "Decoder helper: the kernel refused the seccomp filter; running with resource "
                                    "limits only:"
                                 << process.SandboxNote();
    });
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
{
}

DecoderClient::Reply& DecoderClient::Reply::operator=(Reply&& other) noexcept
{
    if (this != &other) {
        Release();
        body = std::move(other.body);
        fd = std::exchange(other.fd, -1);
        m_helper = std::move(other.m_helper);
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
        ThePool().Give(std::move(m_helper));
    }
}

const std::uint8_t* DecoderClient::Reply::Pixels(std::size_t size)
{
    return m_helper ? m_helper->ReplyPixels().Map(fd, size) : nullptr;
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
    return CallOne(kind, body, -1, label, stop, reply, meanwhile);
}

ImagingResult DecoderClient::CallWithInput(DecoderRequestKind kind, const QByteArray& body, int inputFd,
                                           const QString& label, const std::atomic_bool* stop, Reply* reply)
{
    if (inputFd < 0)
        return ImagingResult::Failure(ImagingCode::ReadFailed, label);
    return CallOne(kind, body, inputFd, label, stop, reply, {});
}

ImagingResult DecoderClient::CallOne(DecoderRequestKind kind, const QByteArray& body, int inputFd, const QString& label,
                                     const std::atomic_bool* stop, Reply* reply, const std::function<void()>& meanwhile)
{
    *reply = Reply();
    if (stop && stop->load())
        return ImagingResult::Failure(ImagingCode::Cancelled);
    std::unique_ptr<DecoderProcess> process = ThePool().Take();
    if (!process) {
        process = std::make_unique<DecoderProcess>();
        DecoderProcess::Outcome outcome = DecoderProcess::Outcome::Failed;
        QString why;
        if (!process->Start(ExecutablePath(), stop, &outcome, &why)) {
            if (outcome == DecoderProcess::Outcome::Cancelled)
                return ImagingResult::Failure(ImagingCode::Cancelled);
            qWarning().noquote() << "Decoder helper could not be started:" << why;
            return ImagingResult::Failure(ImagingCode::ReadFailed,
                                          QStringLiteral("Das Dekodierprogramm konnte nicht gestartet werden."));
        }
        LogSandboxOnce(*process);
    }
    DecoderReplyStatus status = DecoderReplyStatus::Ok;
    QString why;
    const DecoderProcess::Outcome outcome
        = process->Call(kind, body, stop, TimeoutMs, &status, &reply->body, &reply->fd, &why, meanwhile, inputFd);
    if (outcome == DecoderProcess::Outcome::Cancelled)
        return ImagingResult::Failure(ImagingCode::Cancelled);
    if (outcome == DecoderProcess::Outcome::Failed) {
        qWarning().noquote() << "Decoder helper failed on" << label << "-" << why;
        return Damaged();
    }
    reply->m_helper = std::move(process);
    if (status != DecoderReplyStatus::Ok) {
        qWarning().noquote() << "Decoder helper refused request" << std::uint32_t(kind) << "for" << label
                             << "- status" << std::uint32_t(status);
        *reply = Reply();
        return Damaged();
    }
    return ImagingResult::Success();
}

void DecoderClient::ShutDownIdle() { ThePool().ShutDown(); }

int DecoderClient::IdleHelperPid() { return ThePool().IdlePid(); }
