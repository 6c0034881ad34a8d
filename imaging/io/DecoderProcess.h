#pragma once

#include "imaging/io/DecoderChannel.h"
#include "imaging/io/DecoderProtocol.h"
#include "imaging/io/SharedPixelsView.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <sys/types.h>

// One running decoder helper (tervan-decoder) and the program's end of its
// channel. Used through DecoderClient, which keeps a pool of them; see there
// for the protocol.
class DecoderProcess {
public:
    enum class Outcome {
        Ok,
        Cancelled, // the stop flag was set: the helper has been killed
        Failed,    // died, aborted, hung past the deadline, broke the protocol: killed
    };

    DecoderProcess() = default;
    ~DecoderProcess();
    DecoderProcess(const DecoderProcess&) = delete;
    DecoderProcess& operator=(const DecoderProcess&) = delete;

    // Starts the executable and waits for its hello. On failure `why` says
    // what happened (English, for the log). `arguments` follow the channel's
    // (the layout process gets "--layout").
    bool Start(const QString& executable, const std::atomic_bool* stop, Outcome* outcome, QString* why,
               const QList<QByteArray>& arguments = {});
    bool IsRunning() const { return m_pid > 0; }
    // Requests answered so far.
    int Calls() const { return m_calls; }
    pid_t Pid() const { return m_pid; }
    // The helper's report of its sandbox, from the hello ("seccomp filter
    // active" or why the kernel refused it).
    bool Filtered() const { return m_filtered; }
    QString SandboxNote() const { return m_sandboxNote; }
    // The Landlock ABI the helper closed its filesystem with; 0 (and the
    // reason) when the kernel has none.
    int LandlockAbi() const { return m_landlockAbi; }
    QString LandlockNote() const { return m_landlockNote; }
    // CPU time the helper has used (its hard limit ends it at a fixed total).
    double CpuSeconds() const;
    // Logs what the helper wrote to its stderr since the last call.
    void DrainStderr();

    // One request and its reply. replyFd gets a descriptor sent with the
    // reply (-1 when none; the caller closes it). On Cancelled and Failed the
    // helper has been killed and `why` names the signal or the fault.
    // `meanwhile` (may be empty) runs once the request is sent, before the
    // wait for the reply.
    // inputFd (-1 for none, or the list of a batched request) travels with
    // the request; it stays the caller's.
    // A reply longer than maxReplyBytes, one with another request's id, a
    // second reply, or bytes waiting before the request kill the helper.
    Outcome Call(DecoderRequestKind kind, const QByteArray& body, const DecoderChannel::Fds& inputFd,
                 const std::atomic_bool* stop,
                 int timeoutMs, std::uint64_t maxReplyBytes, DecoderReplyStatus* status, QByteArray* reply, int* replyFd, QString* why,
                 const std::function<void()>& meanwhile = {});

    // The program's mapping of the memfd this helper answers in, kept
    // between requests; released when the helper ends.
    SharedPixelsView& ReplyPixels() { return m_replyPixels; }
    // False in a forked child for its parent's helper.
    bool StartedHere() const;

    // Kills the helper at once and reaps it; a description of how it ended.
    QString Kill();
    // After a fork: forgets the parent's helper without touching it.
    void Abandon();

private:
    QString Reap(bool killFirst);

    pid_t m_pid = -1;
    pid_t m_owner = -1; // the process that started the helper
    DecoderChannel m_channel;
    int m_stderr = -1; // read end of the helper's stderr, non-blocking
    bool m_filtered = false;
    int m_landlockAbi = 0;
    QString m_landlockNote;
    int m_calls = 0;
    std::uint64_t m_lastId = 0; // random per helper: the helper cannot predict the next id
    QString m_sandboxNote;
    SharedPixelsView m_replyPixels;
};
