#include "imaging/io/DecoderProcess.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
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
constexpr std::uint32_t MaxHelloBytes = 16 << 10;

// What the helper may see of our environment: the locale, what Qt's plugins
// and fontconfig read, sanitizer options of instrumented builds and the
// switches of the tests; nothing else (no token, no session variables).
bool PassedToHelper(const QByteArray& entry)
{
    static const char* const names[] = { "LANG=", "LANGUAGE=", "TZ=", "QT_PLUGIN_PATH=", "FONTCONFIG_FILE=",
                                         "FONTCONFIG_PATH=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS=" };
    for (const char* name : names)
        if (entry.startsWith(name))
            return true;
    return entry.startsWith("LC_") || entry.startsWith("TERVAN_DECODER_TEST_");
}

// The helper's decoders write large fresh buffers for every picture; huge
// pages for malloc's heaps save most of the page faults (a 3000 x 3000 J2K
// decoded about a fifth faster). Our tunables plus that one.
std::vector<QByteArray> HelperEnvironment()
{
    std::vector<QByteArray> env;
    QByteArray tunables = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        if (entry.startsWith("GLIBC_TUNABLES="))
            tunables = entry + ":glibc.malloc.hugetlb=1";
        else if (PassedToHelper(entry))
            env.push_back(entry);
    }
    env.push_back(tunables);
    return env;
}

// The helper's stderr, logged line by line; a flood is cut (the pipe is
// non-blocking on both ends, so a helper that writes too much loses text,
// never blocks).
void LogHelperText(pid_t pid, const QByteArray& text)
{
    constexpr qsizetype MaxLogged = 4096;
    QByteArray shown = text.left(MaxLogged);
    for (char& c : shown)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f)
            c = '?';
    for (const QByteArray& line : shown.split('\n'))
        if (!line.trimmed().isEmpty())
            qInfo().noquote() << QStringLiteral("Decoder helper %1:").arg(pid) << QString::fromUtf8(line);
    if (text.size() > MaxLogged)
        qInfo().noquote() << QStringLiteral("Decoder helper %1: %2 more bytes not logged").arg(pid).arg(text.size() - MaxLogged);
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

bool DecoderProcess::Start(const QString& executable, const std::atomic_bool* stop, Outcome* outcome, QString* why,
                           const QList<QByteArray>& arguments)
{
    *outcome = Outcome::Failed;
    // A helper taken over by a file must not know the id of the next request.
    m_lastId = QRandomGenerator::system()->generate64();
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
    // stderr goes to a pipe we read into the log, never to our terminal.
    int err[2] = { -1, -1 };
    if (::pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(sv[0]);
        ::close(sv[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], DecoderProtocol::HelperChannelFd);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A session of its own: no controlling terminal to type into.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    const QByteArray path = QFile::encodeName(executable);
    const QByteArray channelArg = "--channel=" + QByteArray::number(DecoderProtocol::HelperChannelFd);
    std::vector<char*> argv { const_cast<char*>(path.constData()), const_cast<char*>(channelArg.constData()) };
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    const std::vector<QByteArray> env = HelperEnvironment();
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const QByteArray& e : env)
        envp.push_back(const_cast<char*>(e.constData()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(sv[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(sv[0]);
        ::close(err[0]);
        *why = QStringLiteral("%1 could not be started: %2").arg(executable, QString::fromLocal8Bit(strerror(rc)));
        return false;
    }
    m_pid = pid;
    m_owner = ::getpid();
    m_channel = DecoderChannel(sv[0]);
    m_stderr = err[0];

    DecoderChannel::Wait wait;
    wait.stop = stop;
    wait.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartTimeoutMs);
    QByteArray hello;
    const DecoderChannel::Status s = m_channel.Receive(&hello, nullptr, &wait, MaxHelloBytes);
    if (s != DecoderChannel::Status::Ok || hello.size() < 4) {
        const QString ended = Kill();
        *outcome = s == DecoderChannel::Status::Cancelled ? Outcome::Cancelled : Outcome::Failed;
        *why = QStringLiteral("%1 did not start: %2").arg(executable, ended);
        return false;
    }
    QDataStream in(hello);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 status = 0;
    qint32 landlockAbi = 0;
    in >> status >> m_filtered >> m_sandboxNote >> landlockAbi >> m_landlockNote;
    m_landlockAbi = landlockAbi;
    if (in.status() != QDataStream::Ok || status != quint32(DecoderReplyStatus::Hello)) {
        Kill();
        *why = QStringLiteral("%1 sent no hello").arg(executable);
        return false;
    }
    *outcome = Outcome::Ok;
    return true;
}

DecoderProcess::Outcome DecoderProcess::Call(DecoderRequestKind kind, const QByteArray& body,
                                             const DecoderChannel::Fds& inputFd,
                                             const std::atomic_bool* stop, int timeoutMs, std::uint64_t maxReplyBytes,
                                             DecoderReplyStatus* status, QByteArray* reply, int* replyFd, QString* why,
                                             const std::function<void()>& meanwhile)
{
    *replyFd = -1;
    reply->clear();
    if (m_pid <= 0) {
        *why = QStringLiteral("no helper running");
        return Outcome::Failed;
    }
    if (m_channel.HasPendingInput()) {
        *why = QStringLiteral("a reply nobody asked for; helper %1").arg(Kill());
        return Outcome::Failed;
    }
    const DecoderChannel::Head head { std::uint32_t(kind), ++m_lastId };

    DecoderChannel::Wait wait;
    wait.stop = stop;
    wait.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    DecoderChannel::Status s = m_channel.Send(body, inputFd, &wait, &head);
    DecoderChannel::Head replyHead;
    if (s == DecoderChannel::Status::Ok) {
        if (meanwhile)
            meanwhile();
        s = m_channel.Receive(reply, replyFd, &wait,
                              std::uint32_t(std::min<std::uint64_t>(maxReplyBytes, DecoderProtocol::MaxFrameBytes)),
                              &replyHead);
    }
    DrainStderr();
    if (s == DecoderChannel::Status::Ok) {
        // Any doubt about which request a reply answers ends the helper.
        QString doubt;
        if (replyHead.id != head.id)
            doubt = QStringLiteral("reply to request %1 instead of %2").arg(replyHead.id).arg(head.id);
        else if (m_channel.HasPendingInput())
            doubt = QStringLiteral("a second reply");
        if (doubt.isEmpty()) {
            *status = DecoderReplyStatus(replyHead.word);
            ++m_calls;
            return Outcome::Ok;
        }
        reply->clear();
        if (*replyFd >= 0)
            ::close(*replyFd);
        *replyFd = -1;
        *why = QStringLiteral("%1; helper %2").arg(doubt, Kill());
        return Outcome::Failed;
    }
    reply->clear();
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
        *why = QStringLiteral("protocol fault (or a reply over %1 bytes); helper %2").arg(maxReplyBytes).arg(Kill());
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
    DrainStderr();
    m_pid = -1;
    m_replyPixels.Release();
    if (m_stderr >= 0)
        ::close(m_stderr);
    m_stderr = -1;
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
    if (m_stderr >= 0)
        ::close(m_stderr);
    m_stderr = -1;
    if (m_channel.Fd() >= 0)
        ::close(m_channel.Fd());
    m_channel = DecoderChannel();
    m_pid = -1;
}

void DecoderProcess::DrainStderr()
{
    if (m_stderr < 0)
        return;
    QByteArray text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(m_stderr, chunk, sizeof chunk);
        if (n <= 0)
            break;
        if (text.size() < (1 << 16))
            text.append(chunk, n);
    }
    if (!text.isEmpty())
        LogHelperText(m_pid, text);
}

double DecoderProcess::CpuSeconds() const
{
    // The child's CPU clock: one call, where reading /proc took a file open per request.
    clockid_t clock {};
    timespec used {};
    if (m_pid <= 0 || ::clock_getcpuclockid(m_pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0)
        return 0;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}
