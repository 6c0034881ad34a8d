/*
 * Answers requests on the helper's channel one at a time: the head's word picks a handler from the
 * registry, and its result goes back with a status. The hello goes out first, and main enters the
 * loop only if that worked. An unknown kind or a std::exception from a handler still gets a reply,
 * so the loop goes on.
 */
#include "imaging/decoder/DecoderServer.h"

#include "imaging/decoder/DecoderSandbox.h"
#include "imaging/io/DecoderChannel.h"

#include <QDataStream>
#include <QIODevice>

#include <exception>
#include <vector>
#include <unistd.h>

bool DecoderServer::SendHello(bool filtered, const QString& note, int landlockAbi, const QString& landlockNote)
{
    QByteArray hello;
    QDataStream out(&hello, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    // The status is the first field of the body here; replies in Run carry it in the head instead.
    out << quint32(DecoderReplyStatus::Hello) << filtered << note << qint32(landlockAbi) << landlockNote;
    return DecoderChannel(m_fd).Send(hello) == DecoderChannel::Status::Ok;
}

int DecoderServer::Run()
{
    DecoderChannel channel(m_fd);
    for (;;) {
        QByteArray body;
        std::vector<int> inputFds;
        DecoderChannel::Head head;
        const DecoderChannel::Status s
            = channel.ReceiveFds(&body, &inputFds, nullptr, DecoderProtocol::MaxFrameBytes, &head);
        if (s == DecoderChannel::Status::Closed)
            return 0;
        if (s != DecoderChannel::Status::Ok)
            return 2;
        DecoderHandlerRegistry::Reply reply;
        DecoderReplyStatus status = DecoderReplyStatus::Ok;
        const DecoderHandlerRegistry::Handler* handler = m_registry.Find(head.word);
        const DecoderHandlerRegistry::BatchHandler* batch = m_registry.FindBatch(head.word);
        // A kind found in both tables counts as single: two descriptors fail it without running a
        // handler, none passes -1.
        if (handler && inputFds.size() > 1) {
            // Only a batched kind takes several inputs.
            status = DecoderReplyStatus::HandlerFailed;
        } else if (handler || batch) {
            // CPU time adds up over the process's life, so without this a later request would
            // inherit an almost spent soft limit.
            DecoderSandbox::ArmCpuLimit();
            try {
                reply = handler ? (*handler)(body, inputFds.empty() ? -1 : inputFds.front()) : (*batch)(body, inputFds);
            } catch (const std::exception&) {
                status = DecoderReplyStatus::HandlerFailed;
                reply = {};
            }
        } else {
            status = DecoderReplyStatus::UnknownKind;
        }
        // Also reached for refused and unknown kinds, so their descriptors do not pile up.
        for (int inputFd : inputFds)
            ::close(inputFd);
        body = QByteArray();
        // The reply carries the request's id: the program matches them.
        const DecoderChannel::Head replyHead { std::uint32_t(status), head.id };
        const DecoderChannel::Status sent = channel.Send(reply.body, reply.fd, nullptr, &replyHead);
        if (reply.fd >= 0)
            ::close(reply.fd);
        if (sent != DecoderChannel::Status::Ok)
            return 0;
    }
}
