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
#include <vector>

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
// Processes. A helper is contained as if a file had taken it over: the
// program starts it in a session of its own (no terminal), in "/", with a
// minimal environment and its stderr on a pipe that goes to the log; the
// helper sets its limits (2 GiB address space, CPU soft and hard, tasks, no
// core dumps), closes every inherited descriptor but its channel, loads what
// its decoders need, then closes the filesystem (Landlock; only the font
// folders stay readable, for PDFs that do not embed theirs) and the
// system calls (a seccomp allow-list: a call outside it ends the helper).
// Inputs travel as descriptors the program opened read-only (OpenInput).
// A helper serves one import (see Import) and is never given to another; an
// idle one ends after a few seconds; at most MaxHelpers() run at once and
// further callers wait; one is started ahead so that a load rarely waits for
// a start. A helper that dies, aborts, overruns a limit, breaks the protocol,
// refuses a request or does not answer within TimeoutMs is killed; a stop
// flag kills it at once (polled every 10 ms while waiting on the socket).
// The helper is found beside the program's executable, or at
// $TERVAN_DECODER (tests), see ExecutablePath.
//
// Wire format (DecoderChannel): a stream socketpair, the helper's end as
// descriptor 3. Every frame is a 4-byte little-endian length and that many
// bytes. The helper first sends a hello: status Hello, then its sandbox
// report. Then, per request, the program sends [u32 kind][u64 id][body]
// (ids count up from a random start per helper; the input's descriptor, if
// any, rides along) and the helper answers
// [u32 status][u64 id][body] with the request's id, optionally with one
// descriptor (a sealed memfd holding decoded pixels or a written file). A
// reply longer than its kind allows (MaxReplyBytes in DecoderClient.cpp;
// other kinds get a few KiB plus four times their input), with another id, a
// second reply or a refusal ends the helper. Bodies are QDataStream
// (Qt_6_4) data defined by each kind; a failure's detail crosses as a number
// of DecoderDetailCatalogue, never as the helper's text.
//
// A batched kind (ReadDicomSetBatch) sends several descriptors with one
// request, at most MaxInputsPerRequest (well below the kernel's SCM_MAX_FD
// of 253 per message), and answers with one result per input in one reply:
// many files cost one round trip. Its reply cap grows with the inputs.
//
// Adding a request kind: give it a number in DecoderProtocol.h; write the
// handler in a file of its group under imaging/decoder (e.g.
// ImageDecodeHandlers.cpp) and register it in that group's Register...
// function, which DecoderMain.cpp calls (a handler gets the input descriptor
// with its body); on the program's side call DecoderClient::Call with the
// kind (and the input from OpenInput) and turn the reply into the caller's
// result (ImageLoader.cpp shows the pattern; Reply::Distrust when it cannot). A handler must not trust its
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
        // Copies the memfd's first `size` bytes to target: a helper's first
        // reply with pread (no mapping for a file read once), later ones
        // from the mapping of its memfd kept between replies; false when
        // the memfd holds fewer.
        bool Read(void* target, std::size_t size) const;
        // The caller could not read the reply (unparsable body, pixels that
        // do not match it): its helper is ended, never given to another request.
        void Distrust();

        QByteArray body;
        int fd = -1; // owned; closed with the reply

    private:
        friend class DecoderClient;
        void Release();

        // The helper that answered stays out of the pool until the reply is
        // gone: it answers its next request in the same memfd.
        std::unique_ptr<DecoderProcess> m_helper;
        std::uint64_t m_import = 0;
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
    // The same with the input file as a descriptor (see OpenInput), sent
    // with the request: the helper opens no file. The descriptor stays the
    // caller's.
    static ImagingResult Call(DecoderRequestKind kind, const QByteArray& body, int inputFd, const QString& label,
                              const std::atomic_bool* stop, Reply* reply,
                              const std::function<void()>& meanwhile = {});

    // A batched request: the inputs travel together with one frame (at most
    // MaxInputsPerRequest; the caller splits longer lists), the reply holds
    // one result per input (see the kind's messages). The descriptors stay
    // the caller's.
    static constexpr std::size_t MaxInputsPerRequest = 64;
    static ImagingResult Call(DecoderRequestKind kind, const QByteArray& body, const std::vector<int>& inputFds,
                              const QString& label, const std::atomic_bool* stop, Reply* reply);

    // The window's thread never waits for a helper. Test executables that
    // drive windows install a handler that fails the running test when a
    // request is made on the application's thread; null removes it.
    using ApplicationThreadCallHandler = void (*)(DecoderRequestKind kind, const QString& label);
    static void SetApplicationThreadCallHandler(ApplicationThreadCallHandler handler);

    // Opens a user's file for a request: read-only, regular files only (a
    // FIFO or device would stall the helper). -1 when it cannot be opened;
    // the caller closes the descriptor (InputFile does).
    static int OpenInput(const QString& path);
    class InputFile {
    public:
        explicit InputFile(const QString& path)
            : m_fd(OpenInput(path))
        {
        }
        ~InputFile();
        InputFile(const InputFile&) = delete;
        InputFile& operator=(const InputFile&) = delete;
        int Fd() const { return m_fd; }
        bool IsOpen() const { return m_fd >= 0; }

    private:
        int m_fd;
    };

    // The helper executable: $TERVAN_DECODER, else tervan-decoder beside
    // the running executable, else (tools of the build tree) the one built
    // with this code.
    static QString ExecutablePath();

    // One import: the files of one file, one chosen folder or DICOMDIR, or
    // one device's stored files. While a Scope of it lives on a thread, that
    // thread's requests go to helpers that serve this import only; a helper
    // is never given to another import, and ends with its import (or after a
    // short idle time). Requests outside any import get a helper each.
    class Import {
    public:
        Import();
        ~Import();
        Import(const Import&) = delete;
        Import& operator=(const Import&) = delete;

        // The import the calling thread's requests go to (0: none), for
        // the threads it starts to carry on (Scope(id)).
        static std::uint64_t CurrentId();
        std::uint64_t Id() const { return m_id; }

        class Scope {
        public:
            explicit Scope(const Import& import);
            // Another thread's import (its CurrentId()) on this thread; 0: none.
            explicit Scope(std::uint64_t importId);
            ~Scope();
            Scope(const Scope&) = delete;
            Scope& operator=(const Scope&) = delete;

        private:
            std::uint64_t m_previous;
        };

    private:
        std::uint64_t m_id;
    };

    // Ends every idle and warm helper (tests; the program's exit does the same).
    static void ShutDownIdle();
    // Waits until the helpers started ahead are ready and none is being
    // started (benchmarks: so that no start competes with a timed decode);
    // false when that did not happen within timeoutMs.
    static bool WaitForWarmHelpers(int timeoutMs);
    // Helpers running now (warm, working, idle), and how many may run at once.
    static std::size_t RunningHelpers();
    static std::size_t MaxHelpers();
    // Requests sent to helpers so far, all threads (tests count round trips).
    static std::uint64_t RequestsSent();
    // Pid of a running idle helper, -1 when none (tests kill it to see the replacement).
    static int IdleHelperPid();

private:
    static ImagingResult Call(DecoderRequestKind kind, const QByteArray& body, const std::vector<int>& inputFds,
                              const QString& label, const std::atomic_bool* stop, Reply* reply,
                              const std::function<void()>& meanwhile);
};
