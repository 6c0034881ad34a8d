/*
 * Exchanges length-prefixed frames, with file descriptors riding along, over a connected socket.
 * Send writes the length, an optional head and the payload in one message and finishes any rest
 * through WriteAll; ReceiveFds reads them back in that order, and Receive narrows it to one
 * descriptor. With a Wait, the socket calls do not block and WaitFor applies the stop flag and
 * deadline between them. Both ends must agree on whether frames carry a head, since nothing in the
 * frame says so. After a failure in mid-frame the stream no longer stands at a frame boundary.
 */
#include "imaging/io/DecoderChannel.h"

#include "imaging/io/DecoderProtocol.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace {

// Short enough that a stop is noticed well within 100 ms.
constexpr int PollSliceMs = 10;

// Waiting awake for a descriptor saves the sleep and wake-up of a CPU,
// which on a virtual machine costs about as much as decoding a small slice.
// The program waits up to a small slice's decode for its answer; the helper
// up to the program's turn between two files of an import for the next one.
constexpr auto AwakeForAnswer = std::chrono::microseconds(1000);
constexpr auto AwakeForRequest = std::chrono::microseconds(250);

// True when the descriptor became ready within `awake`. Yields on each
// turn, so a busy machine runs other work instead.
bool ReadyWhileAwake(int fd, short events, std::chrono::microseconds awake)
{
    const auto until = std::chrono::steady_clock::now() + awake;
    do {
        pollfd p { fd, events, 0 };
        if (::poll(&p, 1, 0) > 0)
            return true;
        ::sched_yield();
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// The descriptors are already open in this process when recvmsg returns, so a rejected message has
// to close each one or they stay open for good.
void CloseReceivedFds(msghdr* message)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            ::close(fd);
        }
    }
}

} // namespace

// Looks at the stop flag and deadline only after the awake phase, so a descriptor that is ready at
// once gives Ok even when the deadline has passed. After that it polls in slices, with both checks
// before each.
DecoderChannel::Status DecoderChannel::WaitFor(short events, const Wait* wait)
{
    if (!wait)
        return Status::Ok;
    if (ReadyWhileAwake(m_fd, events, AwakeForAnswer))
        return Status::Ok;
    for (;;) {
        if (wait->stop && wait->stop->load())
            return Status::Cancelled;
        if (std::chrono::steady_clock::now() >= wait->deadline)
            return Status::TimedOut;
        pollfd p { m_fd, events, 0 };
        const int n = ::poll(&p, 1, PollSliceMs);
        if (n < 0 && errno != EINTR)
            return Status::Failed;
        if (n > 0)
            return Status::Ok; // readable, writable, hung up or in error: the call finds out which
    }
}

DecoderChannel::Status DecoderChannel::WriteAll(const char* data, std::size_t size, const Wait* wait)
{
    std::size_t done = 0;
    while (done < size) {
        if (Status s = WaitFor(POLLOUT, wait); s != Status::Ok)
            return s;
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::send(m_fd, data + done, size - done, MSG_NOSIGNAL | (wait ? MSG_DONTWAIT : 0));
        if (n < 0) {
            // EAGAIN means there was no room after all; going back through WaitFor keeps the stop
            // flag and deadline in force.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno == EPIPE || errno == ECONNRESET ? Status::Closed : Status::Failed;
        }
        done += std::size_t(n);
    }
    return Status::Ok;
}

DecoderChannel::Status DecoderChannel::ReadAll(char* data, std::size_t size, const Wait* wait)
{
    std::size_t done = 0;
    while (done < size) {
        if (Status s = WaitFor(POLLIN, wait); s != Status::Ok)
            return s;
        const ssize_t n = ::recv(m_fd, data + done, size - done, wait ? MSG_DONTWAIT : 0);
        // Zero means the peer closed its end, here also in the middle of a frame. A size of zero
        // never gets this far, so an empty payload is not mistaken for Closed.
        if (n == 0)
            return Status::Closed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno == ECONNRESET ? Status::Closed : Status::Failed;
        }
        done += std::size_t(n);
    }
    return Status::Ok;
}

DecoderChannel::Status DecoderChannel::Send(const QByteArray& payload, const Fds& passFd, const Wait* wait,
                                            const Head* head)
{
    const std::vector<int>& fds = passFd.List();
    // Count and size are checked before the first byte goes out, so a refused frame leaves the
    // stream as it was.
    if (m_fd < 0 || fds.size() > MaxFdsPerFrame)
        return Status::Failed;
    const std::size_t headSize = head ? HeadBytes : 0;
    if (std::uint64_t(payload.size()) + headSize > DecoderProtocol::MaxFrameBytes)
        return Status::Failed;
    // The length counts head and payload but not its own four bytes.
    const std::uint32_t length = std::uint32_t(std::size_t(payload.size()) + headSize);
    unsigned char prefix[4 + HeadBytes] = {};
    // Lowest byte first, whatever the machine's own order: 300 goes out as 2C 01 00 00 in hex,
    // which ReceiveFds puts together again.
    const auto put = [&prefix](std::size_t at, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            prefix[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    put(0, length, 4);
    if (head) {
        put(4, head->word, 4);
        put(8, head->id, 8);
    }
    const std::size_t prefixSize = 4 + headSize;
    // Length, head and payload leave in one call, so the other side wakes
    // once per frame; the descriptor rides on the length, so the receiver
    // finds it with the frame's first bytes.
    if (Status s = WaitFor(POLLOUT, wait); s != Status::Ok)
        return s;
    iovec io[2] = { { prefix, prefixSize }, { const_cast<char*>(payload.constData()), std::size_t(payload.size()) } };
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxFdsPerFrame)] = {};
    msghdr message {};
    message.msg_iov = io;
    message.msg_iovlen = payload.isEmpty() ? 1 : 2;
    if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t n = -1;
    for (;;) {
        n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | (wait ? MSG_DONTWAIT : 0));
        if (n >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            if (Status s = WaitFor(POLLOUT, wait); s != Status::Ok)
                return s;
            continue;
        }
        return errno == EPIPE || errno == ECONNRESET ? Status::Closed : Status::Failed;
    }
    // The socket may take only part of the message. The descriptors went with the first bytes, so
    // the rest is plain data: with no head, a 10-byte payload and n = 2, the last 2 prefix bytes
    // go first and then all 10 payload bytes; with n = 9, done is 5 and 5 are left.
    std::size_t sent = std::size_t(n);
    if (sent < prefixSize) {
        if (Status s = WriteAll(reinterpret_cast<const char*>(prefix) + sent, prefixSize - sent, wait);
            s != Status::Ok)
            return s;
        sent = prefixSize;
    }
    const std::size_t done = sent - prefixSize;
    return WriteAll(payload.constData() + done, std::size_t(payload.size()) - done, wait);
}

bool DecoderChannel::HasPendingInput() const
{
    if (m_fd < 0)
        return false;
    char c = 0;
    // Peeking leaves the byte for the next Receive. A closed peer (0) and an error or empty buffer
    // (-1) both give false, so false does not mean that the connection is still open.
    return ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

DecoderChannel::Status DecoderChannel::Receive(QByteArray* payload, int* receivedFd, const Wait* wait,
                                               std::uint32_t maxBytes, Head* head)
{
    // Set first, so a failure leaves -1 rather than a stale number.
    if (receivedFd)
        *receivedFd = -1;
    std::vector<int> fds;
    const Status s = ReceiveFds(payload, &fds, wait, maxBytes, head);
    if (s != Status::Ok)
        return s;
    // More than one descriptor fails the call; a single one the caller has no place for is closed,
    // and the payload still counts as received.
    if (fds.size() > 1 || (!receivedFd && !fds.empty())) {
        for (int fd : fds)
            ::close(fd);
        return fds.size() > 1 ? Status::Failed : Status::Ok;
    }
    if (receivedFd && !fds.empty())
        *receivedFd = fds.front();
    return Status::Ok;
}

// receivedFds is filled only on success, and the caller then owns its descriptors; a failure
// closes those already taken. payload and head may have been changed by then.
DecoderChannel::Status DecoderChannel::ReceiveFds(QByteArray* payload, std::vector<int>* receivedFds,
                                                  const Wait* wait, std::uint32_t maxBytes, Head* head)
{
    receivedFds->clear();
    if (m_fd < 0)
        return Status::Failed;
    unsigned char header[4] = {};
    std::size_t got = 0;
    std::vector<int> fds;
    // The first read takes any descriptor that came with the length.
    if (!wait)
        ReadyWhileAwake(m_fd, POLLIN, AwakeForRequest); // then the blocking read below
    while (got == 0) {
        if (Status s = WaitFor(POLLIN, wait); s != Status::Ok)
            return s;
        // Only the four length bytes are asked for, so no head or payload bytes are swallowed
        // here.
        iovec io { header, sizeof header };
        // Room for one more than allowed, so that too many show as such, not as a cut message.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (MaxFdsPerFrame + 1))] = {};
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Close-on-exec is set as the descriptors arrive, leaving no moment in which another
        // thread's exec could pass them on.
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_CMSG_CLOEXEC | (wait ? MSG_DONTWAIT : 0));
        if (n == 0)
            return Status::Closed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno == ECONNRESET ? Status::Closed : Status::Failed;
        }
        got = std::size_t(n);
        if (message.msg_flags & MSG_CTRUNC) {
            CloseReceivedFds(&message);
            return Status::Failed;
        }
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        const std::size_t count
            = c && c->cmsg_len >= CMSG_LEN(0) ? (c->cmsg_len - CMSG_LEN(0)) / sizeof(int) : 0;
        // Accepts a single SCM_RIGHTS header holding a whole number of descriptors. Six data bytes
        // divide to a count of 1, but cmsg_len then differs from that of one int, so the message
        // is refused.
        if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS
            && c->cmsg_len == CMSG_LEN(sizeof(int) * count) && count >= 1 && count <= MaxFdsPerFrame
            && !CMSG_NXTHDR(&message, c)) {
            fds.resize(count);
            std::memcpy(fds.data(), CMSG_DATA(c), sizeof(int) * count);
        } else if (c) {
            CloseReceivedFds(&message);
            return Status::Failed;
        }
    }
    const auto closeFd = [&fds] {
        for (int fd : fds)
            ::close(fd);
        fds.clear();
    };
    // The first read may have brought only 1 to 3 of the length bytes; with all 4 there, this
    // reads nothing.
    if (Status s = ReadAll(reinterpret_cast<char*>(header) + got, sizeof header - got, wait); s != Status::Ok) {
        closeFd();
        return s;
    }
    const std::uint32_t length = std::uint32_t(header[0]) | (std::uint32_t(header[1]) << 8)
        | (std::uint32_t(header[2]) << 16) | (std::uint32_t(header[3]) << 24);
    const std::uint32_t headSize = head ? std::uint32_t(HeadBytes) : 0;
    // Checked before the payload is allocated. A length below headSize would make length -
    // headSize wrap round to a huge unsigned number.
    if (length > DecoderProtocol::MaxFrameBytes || length > maxBytes || length < headSize) {
        closeFd();
        return Status::Failed;
    }
    if (head) {
        unsigned char bytes[HeadBytes] = {};
        if (Status s = ReadAll(reinterpret_cast<char*>(bytes), HeadBytes, wait); s != Status::Ok) {
            closeFd();
            return s;
        }
        const auto get = [&bytes](std::size_t at, int count) {
            std::uint64_t v = 0;
            for (int i = count - 1; i >= 0; --i)
                v = (v << 8) | bytes[at + std::size_t(i)];
            return v;
        };
        head->word = std::uint32_t(get(0, 4));
        head->id = get(4, 8);
    }
    payload->resize(qsizetype(length - headSize));
    if (Status s = ReadAll(payload->data(), length - headSize, wait); s != Status::Ok) {
        closeFd();
        return s;
    }
    *receivedFds = std::move(fds);
    return Status::Ok;
}
