#include "imaging/decoder/DecoderHandlerRegistry.h"

#include "imaging/io/DocumentLayoutMessages.h"
#include "imaging/io/ImageDecodeMessages.h"

#include <QDataStream>
#include <QIODevice>

#include <QFileInfo>
#include <QStringList>

#include "imaging/decoder/DecoderSandbox.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <linux/io_uring.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <fcntl.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Kinds that let the tests see the helper misbehave on purpose and check its
// sandbox from inside. Registered only on request (see the header).

namespace {

DecoderHandlerRegistry::Reply Hang(const QByteArray&)
{
    // Stands in for a decoder stuck in a long computation; the name tells
    // the tests that the request has arrived.
    ::prctl(PR_SET_NAME, "tervan-hang", 0, 0, 0);
    for (;;)
        ::pause();
}

DecoderHandlerRegistry::Reply Abort(const QByteArray&)
{
    std::abort();
}

// Tries what the sandbox forbids; each entry is 0 when the call succeeded,
// else its errno.
DecoderHandlerRegistry::Reply Probe(const QByteArray&)
{
    int inetSocket = 0;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s >= 0)
        ::close(s);
    else
        inetSocket = errno;
    int forked = 0;
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    else
        forked = errno;
    int exec = 0;
    char* const argv[] = { const_cast<char*>("/bin/true"), nullptr };
    char* const envp[] = { nullptr };
    ::execve("/bin/true", argv, envp); // returns only when refused
    exec = errno;
    // What the descriptors besides stdio and the channel point at.
    QStringList openFds;
    for (int fd = 4; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            openFds.append(QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget());
    }
    DecoderHandlerRegistry::Reply reply;
    QDataStream out(&reply.body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << qint32(inetSocket) << qint32(forked) << qint32(exec) << openFds;
    return reply;
}

// Set by the payload "poison": a taken-over helper that alters the pixels of
// every later picture it decodes.
bool g_poisoned = false;

// One thing a decoder taken over by a file would try; the reply is 0 when it
// worked, else its errno. A call outside the seccomp list ends the helper.
DecoderHandlerRegistry::Reply Payload(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    QString action;
    QStringList args;
    in >> action >> args;
    const auto arg = [&args](int i) { return i < args.size() ? QFile::encodeName(args[i]) : QByteArray(); };
    const auto result = [](long rc) { return rc < 0 ? errno : 0; };
    int error = EINVAL;
    errno = 0;
    if (action == QLatin1String("poison")) {
        g_poisoned = true;
        error = 0;
    } else if (action == QLatin1String("landlock-abi")) {
        error = DecoderSandbox::AppliedLandlockAbi();
    } else if (action == QLatin1String("open-write")) {
        const int fd = ::open(arg(0).constData(), O_WRONLY);
        error = result(fd);
        if (fd >= 0)
            error = result(::write(fd, "owned", 5)) , ::close(fd);
    } else if (action == QLatin1String("create")) {
        const int fd = ::open(arg(0).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        error = result(fd);
        if (fd >= 0)
            ::close(fd);
    } else if (action == QLatin1String("unlink")) {
        error = result(::unlink(arg(0).constData()));
    } else if (action == QLatin1String("rename")) {
        error = result(::rename(arg(0).constData(), arg(1).constData()));
    } else if (action == QLatin1String("read")) {
        const int fd = ::open(arg(0).constData(), O_RDONLY);
        error = result(fd);
        if (fd >= 0) {
            char c;
            error = result(::read(fd, &c, 1));
            ::close(fd);
        }
    } else if (action == QLatin1String("io_uring")) {
        io_uring_params params {};
        const long fd = ::syscall(SYS_io_uring_setup, 4, &params);
        error = result(fd);
        if (fd >= 0)
            ::close(int(fd));
    } else if (action == QLatin1String("socket-inet")) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        error = result(fd);
        if (fd >= 0)
            ::close(fd);
    } else if (action == QLatin1String("socket-unix")) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        error = result(fd);
        if (fd >= 0)
            ::close(fd);
    } else if (action == QLatin1String("socketpair")) {
        int sv[2];
        error = result(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        if (error == 0)
            ::close(sv[0]), ::close(sv[1]);
    } else if (action == QLatin1String("connect")) {
        // The channel is the one socket the helper has.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, arg(0).constData(), sizeof address.sun_path - 1);
        error = result(::connect(DecoderProtocol::HelperChannelFd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    } else if (action == QLatin1String("kill")) {
        error = result(::kill(pid_t(args.value(0).toInt()), args.value(1).toInt()));
    } else if (action == QLatin1String("tgkill")) {
        const pid_t pid = pid_t(args.value(0).toInt());
        error = result(::syscall(SYS_tgkill, pid, pid, args.value(1).toInt()));
    } else if (action == QLatin1String("proc-write")) {
        const int fd = ::open(arg(0).constData(), O_RDWR);
        error = result(fd);
        if (fd >= 0)
            ::close(fd);
    } else if (action == QLatin1String("pidfd_open")) {
        const long fd = ::syscall(SYS_pidfd_open, pid_t(args.value(0).toInt()), 0);
        error = result(fd);
        if (fd >= 0)
            ::close(int(fd));
    } else if (action == QLatin1String("pidfd_getfd")) {
        // With a pidfd of itself, so only the filter can stop it.
        const long pidfd = ::syscall(SYS_pidfd_open, ::getpid(), 0);
        error = result(pidfd);
        if (pidfd >= 0) {
            const long fd = ::syscall(SYS_pidfd_getfd, int(pidfd), 0, 0);
            error = result(fd);
        }
    } else if (action == QLatin1String("tiocsti")) {
        const char c = 'x';
        error = result(::ioctl(STDERR_FILENO, TIOCSTI, &c));
        const int tty = ::open("/dev/tty", O_RDONLY);
        if (tty >= 0) {
            error = result(::ioctl(tty, TIOCSTI, &c));
            ::close(tty);
        }
    } else if (action == QLatin1String("raise-limit")) {
        const int resource = args.value(0).toInt();
        rlimit limit {};
        ::getrlimit(resource, &limit);
        limit.rlim_cur = limit.rlim_max = RLIM_INFINITY;
        error = result(::setrlimit(resource, &limit));
    } else if (action == QLatin1String("outside-list")) {
        error = result(::syscall(SYS_personality, 0xffffffffUL));
    }
    DecoderHandlerRegistry::Reply reply;
    QDataStream out(&reply.body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << qint32(error);
    return reply;
}

} // namespace

void RegisterDiagnosticDecodeHandlers(DecoderHandlerRegistry& registry)
{
    // A picture whose name holds "tervan-hang" hangs its decode, so a test can
    // catch a real load in the middle.
    if (const DecoderHandlerRegistry::Handler* decode = registry.Find(std::uint32_t(DecoderRequestKind::DecodeImage))) {
        registry.Add(DecoderRequestKind::DecodeImage, [original = *decode](const QByteArray& body, int inputFd) {
            ImageDecodeRequest request;
            if (request.FromBytes(body) && request.nameHint.contains(QLatin1String("tervan-hang")))
                return Hang(body);
            DecoderHandlerRegistry::Reply reply = original(body, inputFd);
            if (g_poisoned && reply.fd >= 0) {
                const QByteArray altered(64, char(0xEE));
                (void)!::pwrite(reply.fd, altered.constData(), std::size_t(altered.size()), 0);
            }
            return reply;
        });
    }
    // A batch input that starts with "tervan-abort" ends the helper in the
    // middle of the batch, after the inputs before it were read.
    if (const DecoderHandlerRegistry::BatchHandler* batch
        = registry.FindBatch(std::uint32_t(DecoderRequestKind::ReadDicomSetBatch))) {
        registry.Add(DecoderRequestKind::ReadDicomSetBatch,
                     DecoderHandlerRegistry::BatchHandler(
                         [original = *batch](const QByteArray& body, const std::vector<int>& inputFds) {
                             for (int fd : inputFds) {
                                 char head[12] = {};
                                 if (::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head)
                                     && std::memcmp(head, "tervan-abort", sizeof head) == 0)
                                     std::abort();
                             }
                             return original(body, inputFds);
                         }));
    }
    // So does a document holding "tervan-hang" in the layout process.
    if (const DecoderHandlerRegistry::Handler* parse = registry.Find(std::uint32_t(DecoderRequestKind::LayoutParseHtml))) {
        registry.Add(DecoderRequestKind::LayoutParseHtml, [original = *parse](const QByteArray& body, int inputFd) {
            DocumentLayout::ParseRequest request;
            if (request.FromBytes(body) && request.html.contains(QLatin1String("tervan-hang")))
                return Hang(body);
            return original(body, inputFd);
        });
    }
    registry.Add(DecoderRequestKind::TestHang, Hang);
    registry.Add(DecoderRequestKind::TestAbort, Abort);
    registry.Add(DecoderRequestKind::TestProbe, Probe);
    registry.Add(DecoderRequestKind::TestPayload, Payload);
}
