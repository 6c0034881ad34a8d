#pragma once

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// One end of the decoder helper's channel: a stream socket carrying frames of
// a 4-byte little-endian length and that many bytes, a frame optionally
// accompanied by file descriptors (SCM_RIGHTS, sent with the length; one,
// or up to MaxFdsPerFrame for a batched request). The
// helper uses it blocking; the program waits in short polls so that a stop
// flag or a deadline ends the wait at once. The descriptor is not owned.
class DecoderChannel {
public:
    enum class Status { Ok, Closed, Cancelled, TimedOut, Failed };

    // What ends a wait besides the other side: a stop flag (may be null) and a deadline.
    struct Wait {
        const std::atomic_bool* stop = nullptr;
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    };

    // Descriptors sent with one frame: the kernel passes at most SCM_MAX_FD
    // (253) in one message; a batch keeps well below it.
    static constexpr std::size_t MaxFdsPerFrame = 64;

    // The descriptors sent with a frame: none (-1), one, or a list.
    class Fds {
    public:
        Fds(int fd) // NOLINT: a single descriptor reads as before
        {
            if (fd >= 0)
                m_fds.push_back(fd);
        }
        Fds(std::vector<int> fds)
            : m_fds(std::move(fds))
        {
        }
        const std::vector<int>& List() const { return m_fds; }

    private:
        std::vector<int> m_fds;
    };

    explicit DecoderChannel(int fd = -1)
        : m_fd(fd)
    {
    }
    int Fd() const { return m_fd; }

    // The fixed start of a request or reply frame: the kind (request) or
    // status (reply), and the request id the reply echoes (64 bits, so a
    // helper cannot guess the next one from a random start).
    struct Head {
        std::uint32_t word = 0;
        std::uint64_t id = 0;
    };
    static constexpr std::size_t HeadBytes = 12;

    // passFd -1 sends none; more than MaxFdsPerFrame fail. A Wait makes the
    // socket non-blocking for the call. With a head, the frame is the head
    // and then the payload.
    Status Send(const QByteArray& payload, const Fds& passFd = -1, const Wait* wait = nullptr,
                const Head* head = nullptr);
    // receivedFd gets a descriptor sent with the frame (-1 when none); the
    // caller owns it. A frame longer than maxBytes (head included) fails
    // before anything is allocated. With a head, the frame's first bytes go
    // there and the rest into payload, so the body is never copied again.
    // A frame with more than one descriptor fails here (a reply carries one at most).
    Status Receive(QByteArray* payload, int* receivedFd, const Wait* wait = nullptr,
                   std::uint32_t maxBytes = 1u << 30, Head* head = nullptr);
    // The same taking every descriptor (up to MaxFdsPerFrame) sent with the
    // frame, in order; the caller owns them.
    Status ReceiveFds(QByteArray* payload, std::vector<int>* receivedFds, const Wait* wait = nullptr,
                      std::uint32_t maxBytes = 1u << 30, Head* head = nullptr);
    // True when bytes wait to be read (a reply nobody asked for).
    bool HasPendingInput() const;

private:
    Status WaitFor(short events, const Wait* wait);
    Status WriteAll(const char* data, std::size_t size, const Wait* wait);
    Status ReadAll(char* data, std::size_t size, const Wait* wait);

    int m_fd = -1;
};
