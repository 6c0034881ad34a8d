#include "imaging/io/DecoderProcess.h"

#include <QDataStream>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The helper starts in well under a second; a loaded machine gets the same grace as a request.
constexpr int StartTimeoutMs = 30000;

// The helper's decoders write large fresh buffers for every picture; huge
// pages for malloc's heaps save most of the page faults (a 3000 x 3000 J2K
// decoded about a fifth faster). Our environment plus that tunable.
std::vector<QByteArray> HelperEnvironment()
{
    std::vector<QByteArray> env;
    QByteArray tunables = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        if (entry.startsWith("GLIBC_TUNABLES="))
            tunables = entry + ":glibc.malloc.hugetlb=1";
        else
            env.push_back(entry);
    }
    env.push_back(tunables);
    return env;
}

QString DescribeStatus(int status)
{
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return QStringLiteral("ended by signal %1 (%2)").arg(sig).arg(QString::fromLocal8Bit(strsignal(sig)));
    }
    if (WIFEXITED(status))
        return QStringLiteral("exited with status %1").arg(WEXITSTATUS(status));
    return QStringLiteral("ended");
}

} // namespace

DecoderProcess::~DecoderProcess()
{
    if (m_pid > 0)
        Kill();
}

bool DecoderProcess::Start(const QString& executable, const std::atomic_bool* stop, Outcome* outcome, QString* why)
{
    *outcome = Outcome::Failed;
    int sv[2] = { -1, -1 };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *why = QStringLiteral("socketpair: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // dup2 onto the same number would keep close-on-exec: move the child's end out of the way first.
    if (sv[1] == DecoderProtocol::HelperChannelFd) {
        const int moved = ::fcntl(sv[1], F_DUPFD_CLOEXEC, DecoderProtocol::HelperChannelFd + 1);
        ::close(sv[1]);
        sv[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], DecoderProtocol::HelperChannelFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray path = QFile::encodeName(executable);
    const QByteArray channelArg = "--channel=" + QByteArray::number(DecoderProtocol::HelperChannelFd);
    char* argv[] = { const_cast<char*>(path.constData()), const_cast<char*>(channelArg.constData()), nullptr };
    const std::vector<QByteArray> env = HelperEnvironment();
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const QByteArray& e : env)
        envp.push_back(const_cast<char*>(e.constData()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.constData(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        *why = QStringLiteral("%1 could not be started: %2").arg(executable, QString::fromLocal8Bit(strerror(rc)));
        return false;
    }
    m_pid = pid;
    m_owner = ::getpid();
    m_channel = DecoderChannel(sv[0]);

    DecoderChannel::Wait wait;
    wait.stop = stop;
    wait.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartTimeoutMs);
    QByteArray hello;
    const DecoderChannel::Status s = m_channel.Receive(&hello, nullptr, &wait);
    if (s != DecoderChannel::Status::Ok || hello.size() < 4) {
        const QString ended = Kill();
        *outcome = s == DecoderChannel::Status::Cancelled ? Outcome::Cancelled : Outcome::Failed;
        *why = QStringLiteral("%1 did not start: %2").arg(executable, ended);
        return false;
    }
    QDataStream in(hello);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 status = 0;
    in >> status >> m_filtered >> m_sandboxNote;
    if (in.status() != QDataStream::Ok || status != quint32(DecoderReplyStatus::Hello)) {
        Kill();
        *why = QStringLiteral("%1 sent no hello").arg(executable);
        return false;
    }
    *outcome = Outcome::Ok;
    return true;
}

DecoderProcess::Outcome DecoderProcess::Call(DecoderRequestKind kind, const QByteArray& body,
                                             const std::atomic_bool* stop, int timeoutMs, DecoderReplyStatus* status,
                                             QByteArray* reply, int* replyFd, QString* why,
                                             const std::function<void()>& meanwhile, int inputFd)
{
    *replyFd = -1;
    if (m_pid <= 0) {
        *why = QStringLiteral("no helper running");
        return Outcome::Failed;
    }
    QByteArray request;
    request.reserve(body.size() + 4);
    const auto k = std::uint32_t(kind);
    const char head[4] = { char(k), char(k >> 8), char(k >> 16), char(k >> 24) };
    request.append(head, 4);
    request.append(body);

    DecoderChannel::Wait wait;
    wait.stop = stop;
    wait.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    DecoderChannel::Status s = m_channel.Send(request, inputFd, &wait);
    QByteArray frame;
    if (s == DecoderChannel::Status::Ok) {
        if (meanwhile)
            meanwhile();
        s = m_channel.Receive(&frame, replyFd, &wait);
    }
    if (s == DecoderChannel::Status::Ok && frame.size() >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(frame.constData());
        *status = DecoderReplyStatus(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
                                     | (std::uint32_t(p[3]) << 24));
        *reply = frame.mid(4);
        ++m_calls;
        return Outcome::Ok;
    }
    if (*replyFd >= 0) {
        ::close(*replyFd);
        *replyFd = -1;
    }
    switch (s) {
    case DecoderChannel::Status::Cancelled:
        *why = QStringLiteral("stopped; helper %1").arg(Kill());
        return Outcome::Cancelled;
    case DecoderChannel::Status::TimedOut:
        *why = QStringLiteral("no answer within %1 ms; helper %2").arg(timeoutMs).arg(Kill());
        return Outcome::Failed;
    case DecoderChannel::Status::Closed:
        *why = QStringLiteral("helper %1").arg(Reap(false));
        return Outcome::Failed;
    default:
        *why = QStringLiteral("protocol fault; helper %1").arg(Kill());
        return Outcome::Failed;
    }
}

bool DecoderProcess::StartedHere() const { return m_owner == ::getpid(); }

QString DecoderProcess::Kill() { return Reap(true); }

QString DecoderProcess::Reap(bool killFirst)
{
    if (m_pid <= 0)
        return QStringLiteral("not running");
    const pid_t pid = m_pid;
    m_pid = -1;
    m_replyPixels.Release();
    if (m_channel.Fd() >= 0)
        ::close(m_channel.Fd());
    m_channel = DecoderChannel();
    if (m_owner != ::getpid())
        return QStringLiteral("left to the parent");
    int status = 0;
    if (!killFirst) {
        // The channel closed because the helper is ending: give it a moment to
        // finish dying so the log names its own signal, not ours.
        for (int i = 0; i < 50; ++i) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid)
                return DescribeStatus(status);
            if (r < 0)
                return QStringLiteral("gone");
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }
    ::kill(pid, SIGKILL);
    pid_t r = -1;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid ? DescribeStatus(status) : QStringLiteral("gone");
}

void DecoderProcess::Abandon()
{
    m_replyPixels.Release();
    if (m_channel.Fd() >= 0)
        ::close(m_channel.Fd());
    m_channel = DecoderChannel();
    m_pid = -1;
}
