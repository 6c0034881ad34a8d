#pragma once

#include "imaging/io/DecoderProtocol.h"
#include "imaging/io/ImagingResult.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class DecoderProcess;

// The program's side of the decoder helper. Bytes that come from outside (a
// user's pictures, DICOM pixel data, PDF documents) are decoded by
// tervan-decoder, a separate executable, so that a library's assert, crash or
// runaway allocation on a malformed file ends that process and not the
// program. Only our own bounds-checked readers run in-process (preflight,
// the replies, DicomTagListCodec); DICOM data sets, DICOMDIR records and the
// files DicomWriter and the anonymiser make from a user's file are read and
// written by GDCM in the helper.
//
// Processes. A pool keeps helpers running between requests: a request takes
// an idle helper (starting one on first use), so there is at most one per
// thread that is loading at the moment; its Reply gives it back when the
// caller is done with the reply (the pixels are read in place). Each
// helper runs under resource limits (2 GiB address space, CPU seconds per
// request, no core dumps), closes every inherited descriptor but its channel,
// and installs a seccomp filter (no network sockets, exec, fork or ptrace;
// threads allowed). A helper that dies, aborts, overruns a limit, breaks the
// protocol or does not answer within TimeoutMs is killed and replaced; a stop
// flag kills it at once (polled every 10 ms while waiting on the socket).
// The helper is found beside the program's executable, or at
// $TERVAN_DECODER (tests), see ExecutablePath.
//
// Wire format (DecoderChannel): a stream socketpair, the helper's end as
// descriptor 3. Every frame is a 4-byte little-endian length and that many
// bytes (at most DecoderProtocol::MaxFrameBytes). The helper first sends a
// hello: status Hello, then its sandbox report. Then, per request, the
// program sends [u32 kind][body] and the helper answers [u32 status][body],
// optionally with one descriptor attached to the reply's length (a memfd
// holding decoded pixels, so large volumes are not copied through the
// socket). Bodies are QDataStream (Qt_6_4) data defined by each kind.
//
// Adding a request kind: give it a number in DecoderProtocol.h; write the
// handler in a file of its group under imaging/decoder (e.g.
// ImageDecodeHandlers.cpp) and register it in that group's Register...
// function, which DecoderMain.cpp calls; on the program's side call
// DecoderClient::Call with the kind and turn the reply into the caller's
// result (ImageLoader.cpp shows the pattern). A handler must not trust its
// body beyond QDataStream's checks, and the program must not trust a reply:
// sizes in it are checked against the descriptor before use.
class DecoderClient {
public:
    static constexpr int TimeoutMs = 30000;

    struct Reply {
        Reply();
        Reply(Reply&& other) noexcept;
        Reply& operator=(Reply&& other) noexcept;
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;
        ~Reply();

        // The pixels sent with the reply, read in place: the memfd's first
        // `size` bytes, valid while the reply lives; null when the memfd is
        // smaller or not sealed against shrinking.
        const std::uint8_t* Pixels(std::size_t size);

        QByteArray body;
        int fd = -1; // owned; closed with the reply

    private:
        friend class DecoderClient;
        void Release();

        // The helper that answered stays out of the pool until the reply is
        // gone: it answers its next request in the same memfd.
        std::unique_ptr<DecoderProcess> m_helper;
    };

    // Sends one request to a helper of the pool and waits for its reply.
    // `label` names the input in the log (a file name). Results: Ok with
    // the reply; Cancelled when `stop` was set; FormatIncorrect ("damaged
    // file", German detail) when the helper died, hung or refused the
    // request (logged with the label and the signal); ReadFailed when no
    // helper could be started. `meanwhile` (may be empty) runs on the
    // calling thread while the helper works, once the request is sent: the
    // caller's own work on the same input overlaps the decode.
    static ImagingResult Call(DecoderRequestKind kind, const QByteArray& body, const QString& label,
                              const std::atomic_bool* stop, Reply* reply,
                              const std::function<void()>& meanwhile = {});
    // The same with the input file as a descriptor sent with the request
    // (not owned): kinds whose handler reads a user's file take it this way,
    // never by path, so the helper needs no filesystem.
    static ImagingResult CallWithInput(DecoderRequestKind kind, const QByteArray& body, int inputFd,
                                       const QString& label, const std::atomic_bool* stop, Reply* reply);

    // The helper executable: $TERVAN_DECODER, else tervan-decoder beside
    // the running executable, else (tools of the build tree) the one built
    // with this code.
    static QString ExecutablePath();

    // Ends every idle helper (tests; the program's exit does the same).
    static void ShutDownIdle();
    // Pid of a running idle helper, -1 when none (tests kill it to see the replacement).
    static int IdleHelperPid();

private:
    static ImagingResult CallOne(DecoderRequestKind kind, const QByteArray& body, int inputFd, const QString& label,
                                 const std::atomic_bool* stop, Reply* reply, const std::function<void()>& meanwhile);
};
