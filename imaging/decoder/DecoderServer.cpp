#include "imaging/decoder/DecoderServer.h"

#include "imaging/decoder/DecoderSandbox.h"
#include "imaging/io/DecoderChannel.h"

#include <QDataStream>
#include <QIODevice>

#include <exception>
#include <unistd.h>

namespace {

QByteArray StatusFrame(DecoderReplyStatus status, const QByteArray& body)
{
    const auto s = std::uint32_t(status);
    QByteArray frame;
    frame.reserve(body.size() + 4);
    const char head[4] = { char(s), char(s >> 8), char(s >> 16), char(s >> 24) };
    frame.append(head, 4);
    frame.append(body);
    return frame;
}

} // namespace

bool DecoderServer::SendHello(bool filtered, const QString& note)
{
    QByteArray hello;
    QDataStream out(&hello, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << quint32(DecoderReplyStatus::Hello) << filtered << note;
    return DecoderChannel(m_fd).Send(hello) == DecoderChannel::Status::Ok;
}

int DecoderServer::Run()
{
    DecoderChannel channel(m_fd);
    for (;;) {
        QByteArray frame;
        int inputFd = -1;
        const DecoderChannel::Status s = channel.Receive(&frame, &inputFd);
        if (s == DecoderChannel::Status::Closed)
            return 0;
        if (s != DecoderChannel::Status::Ok || frame.size() < 4)
            return 2;
        const auto* p = reinterpret_cast<const unsigned char*>(frame.constData());
        const std::uint32_t kind = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
            | (std::uint32_t(p[3]) << 24);
        const QByteArray body = frame.mid(4);
        frame.clear();
        DecoderHandlerRegistry::Reply reply;
        DecoderReplyStatus status = DecoderReplyStatus::Ok;
        if (const DecoderHandlerRegistry::InputHandler* handler = m_registry.FindWithInput(kind)) {
            DecoderSandbox::ArmCpuLimit();
            try {
                reply = (*handler)(body, inputFd);
            } catch (const std::exception&) {
                status = DecoderReplyStatus::HandlerFailed;
                reply = {};
            }
        } else if (const DecoderHandlerRegistry::Handler* handler = m_registry.Find(kind)) {
            DecoderSandbox::ArmCpuLimit();
            try {
                reply = (*handler)(body);
            } catch (const std::exception&) {
                status = DecoderReplyStatus::HandlerFailed;
                reply = {};
            }
        } else {
            status = DecoderReplyStatus::UnknownKind;
        }
        if (inputFd >= 0)
            ::close(inputFd);
        const DecoderChannel::Status sent = channel.Send(StatusFrame(status, reply.body), reply.fd);
        if (reply.fd >= 0)
            ::close(reply.fd);
        if (sent != DecoderChannel::Status::Ok)
            return 0;
    }
}
