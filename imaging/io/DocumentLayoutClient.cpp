/*
 * Runs one document's conversion through a helper process started with --layout. The public
 * methods serialise a request, and Call starts the process if none is running, sends the request
 * and charges the waiting time to the budget. Replies to print requests then go through TakePdf,
 * which copies the PDF out of the descriptor that came with the reply. ParseHtml has to come
 * before PrintHtml on the same object, because the parsed document lives only in that process.
 */
#include "imaging/io/DocumentLayoutClient.h"

#include "imaging/io/DecoderClient.h"
#include "imaging/io/SharedPixels.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <mutex>
#include <unistd.h>

namespace {

// Shared by all clients, so the sandbox state is logged for the first process started and not
// again for each document.
std::once_flag g_sandboxLogged;
// Atomic because RunningPid may be read from another thread than the one converting.
std::atomic_int g_runningPid { -1 };

void LogSandboxOnce(const DecoderProcess& process)
{
    std::call_once(g_sandboxLogged, [&process] {
        if (process.Filtered())
            qInfo().noquote() << "Layout process: seccomp filter active";
        else
            qWarning().noquote() << "Layout process: the kernel refused the seccomp filter; running without it:"
                                 << process.SandboxNote();
        if (process.LandlockAbi() > 0)
            qInfo().noquote() << "Layout process: only the font folders readable (Landlock ABI" << process.LandlockAbi()
                              << ")";
        else
            qWarning().noquote() << "Layout process: the kernel has no Landlock; the filesystem stays reachable "
                                    "for reading:"
                                 << process.LandlockNote();
    });
}

// Failures meant for the user carry NotConverted and a German text; a stop by the user is reported
// as Cancelled instead.
ImagingResult Failed(const QString& detail) { return ImagingResult::Failure(ImagingCode::NotConverted, detail); }

} // namespace

DocumentLayoutClient::DocumentLayoutClient(const std::atomic_bool* stop)
    : m_stop(stop)
{
}

DocumentLayoutClient::~DocumentLayoutClient()
{
    // A client that never started a process leaves g_runningPid alone, since it may hold another
    // client's process.
    if (m_process.IsRunning()) {
        m_process.Kill();
        g_runningPid.store(-1);
    }
}

ImagingResult DocumentLayoutClient::OverTime()
{
    return Failed(QStringLiteral("Das Setzen der Seiten hat länger als %1 s gedauert und wurde beendet.")
                      .arg(TimeBudgetMs / 1000));
}

int DocumentLayoutClient::RunningPid() { return g_runningPid.load(); }

ImagingResult DocumentLayoutClient::Call(DecoderRequestKind kind, const QByteArray& body, std::uint64_t maxReplyBytes,
                                         QByteArray* reply, int* replyFd)
{
    // A null m_stop means the conversion can't be cancelled. The flag is tested before the budget,
    // so a cancelled conversion is reported as Cancelled even when its time is spent too.
    if (m_stop && m_stop->load())
        return ImagingResult::Failure(ImagingCode::Cancelled);
    if (RemainingMs() <= 0)
        return OverTime();
    // Started before the process is, so that a slow start uses up budget. Each charge is capped at
    // TimeBudgetMs, which keeps the cast to int in range.
    QElapsedTimer clock;
    clock.start();
    // The time the process takes (its start included) counts, ours does not.
    const auto spend = [this, &clock] { m_spentMs += int(std::min<qint64>(clock.elapsed(), TimeBudgetMs)); };
    // Later requests find the process running and reuse it, which is what keeps the parsed HTML
    // available for printing.
    if (!m_process.IsRunning()) {
        DecoderProcess::Outcome outcome = DecoderProcess::Outcome::Failed;
        QString why;
        if (!m_process.Start(DecoderClient::ExecutablePath(), m_stop, &outcome, &why, { QByteArrayLiteral("--layout") })) {
            spend();
            if (outcome == DecoderProcess::Outcome::Cancelled)
                return ImagingResult::Failure(ImagingCode::Cancelled);
            qWarning().noquote() << "Layout process could not be started:" << why;
            return Failed(QStringLiteral("Das Umwandlungsprogramm konnte nicht gestartet werden."));
        }
        g_runningPid.store(int(m_process.Pid()));
        LogSandboxOnce(m_process);
    }
    // Two results are kept apart: outcome tells whether the exchange worked, status what the
    // process answered. Only both being Ok is a success. The start time isn't in m_spentMs yet, so
    // it is subtracted here: with 30000 ms left and a start of 400 ms, the request may take 29600
    // ms. The floor of 1 keeps the timeout positive.
    DecoderReplyStatus status = DecoderReplyStatus::Ok;
    QString why;
    const DecoderProcess::Outcome outcome
        = m_process.Call(kind, body, -1, m_stop, std::max(1, RemainingMs() - int(clock.elapsed())), maxReplyBytes,
                         &status, reply, replyFd, &why);
    spend();
    if (outcome == DecoderProcess::Outcome::Ok && status == DecoderReplyStatus::Ok)
        return ImagingResult::Success();
    g_runningPid.store(-1);
    if (outcome == DecoderProcess::Outcome::Cancelled)
        return ImagingResult::Failure(ImagingCode::Cancelled);
    // The exchange worked but the answer was a refusal, so the process is ended here. A descriptor
    // that came along is closed too, because callers return on failure without looking at it.
    if (outcome == DecoderProcess::Outcome::Ok) {
        why = QStringLiteral("status %1; process %2").arg(std::uint32_t(status)).arg(m_process.Kill());
        if (*replyFd >= 0)
            ::close(*replyFd);
        *replyFd = -1;
    }
    qWarning().noquote() << "Layout process failed on request" << std::uint32_t(kind) << "-" << why;
    // Tested after spend(), so a request that ran out of time gets the time message and not the
    // one about a crash.
    if (RemainingMs() <= 0)
        return OverTime();
    return Failed(QStringLiteral("Das Umwandlungsprogramm ist dabei abgestürzt oder wurde beendet."));
}

// Takes over fd and closes it on every path. On failure the process is killed, so it serves no
// further request.
ImagingResult DocumentLayoutClient::TakePdf(const QByteArray& body, int fd, QByteArray* pdf)
{
    DocumentLayout::PdfReply reply;
    ImagingResult result = ImagingResult::Success();
    // The size comes from the other process and is checked before memory is reserved for it. It
    // counts only when printed is set; a reply without a PDF goes to the next branch.
    if (!reply.FromBytes(body) || (reply.printed && (reply.size == 0 || reply.size > MaxPdfBytes))) {
        result = Failed(QStringLiteral("Das Umwandlungsprogramm hat eine unlesbare Antwort gegeben."));
    } else if (!reply.printed) {
        result = Failed(QStringLiteral("Das PDF konnte nicht erzeugt werden."));
    } else {
        pdf->resize(qsizetype(reply.size));
        if (!SharedPixels::ReadExactly(fd, pdf->data(), std::size_t(reply.size))) {
            // Leaves no partly filled PDF behind after a short read.
            pdf->clear();
            result = Failed(QStringLiteral("Das Umwandlungsprogramm hat eine unlesbare Antwort gegeben."));
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (!result) {
        qWarning().noquote() << "Layout process: reply not accepted; process" << m_process.Kill();
        g_runningPid.store(-1);
    }
    return result;
}

ImagingResult DocumentLayoutClient::PrintText(const DocumentLayout::PrintTextRequest& request, QByteArray* pdf)
{
    QByteArray body;
    int fd = -1;
    // 4096 bytes are plenty for the reply body, which is just a flag and a size; the PDF itself
    // comes through the descriptor.
    if (ImagingResult called = Call(DecoderRequestKind::LayoutPrintText, request.ToBytes(), 4096, &body, &fd); !called)
        return called;
    return TakePdf(body, fd, pdf);
}

ImagingResult DocumentLayoutClient::ParseHtml(const DocumentLayout::ParseRequest& request,
                                              DocumentLayout::ParseReply* reply)
{
    QByteArray body;
    int fd = -1;
    // The reply repeats names found in the document, so its limit grows with the request: 100000
    // bytes sent allow 1048576 + 200000 = 1248576 bytes back.
    const QByteArray sent = request.ToBytes();
    if (ImagingResult called
        = Call(DecoderRequestKind::LayoutParseHtml, sent, (1u << 20) + 2 * std::uint64_t(sent.size()), &body, &fd);
        !called)
        return called;
    // A parse reply has no use for a descriptor, but one that arrives must still be closed.
    if (fd >= 0)
        ::close(fd);
    // An unreadable body ends the process, as in TakePdf, so a following request can't build on
    // it.
    if (!reply->FromBytes(body)) {
        qWarning().noquote() << "Layout process: reply not accepted; process" << m_process.Kill();
        g_runningPid.store(-1);
        return Failed(QStringLiteral("Das Umwandlungsprogramm hat eine unlesbare Antwort gegeben."));
    }
    return ImagingResult::Success();
}

ImagingResult DocumentLayoutClient::PrintHtml(const DocumentLayout::PrintHtmlRequest& request, QByteArray* pdf)
{
    QByteArray body;
    int fd = -1;
    if (ImagingResult called = Call(DecoderRequestKind::LayoutPrintHtml, request.ToBytes(), 4096, &body, &fd); !called)
        return called;
    return TakePdf(body, fd, pdf);
}
