#include "imaging/decoder/DecoderHandlerRegistry.h"

#include "imaging/io/ImageDecodeMessages.h"

#include <QDataStream>
#include <QIODevice>

#include <QFileInfo>
#include <QStringList>

#include <cerrno>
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

} // namespace

void RegisterDiagnosticDecodeHandlers(DecoderHandlerRegistry& registry)
{
    // A picture whose name holds "tervan-hang" hangs its decode, so a test can
    // catch a real load in the middle.
    if (const DecoderHandlerRegistry::Handler* decode = registry.Find(std::uint32_t(DecoderRequestKind::DecodeImage))) {
        registry.Add(DecoderRequestKind::DecodeImage, [original = *decode](const QByteArray& body) {
            ImageDecodeRequest request;
            if (request.FromBytes(body)
                && (request.path.contains(QLatin1String("tervan-hang"))
                    || request.nameHint.contains(QLatin1String("tervan-hang"))))
                return Hang(body);
            return original(body);
        });
    }
    registry.Add(DecoderRequestKind::TestHang, Hang);
    registry.Add(DecoderRequestKind::TestAbort, Abort);
    registry.Add(DecoderRequestKind::TestProbe, Probe);
}
