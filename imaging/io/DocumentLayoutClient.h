#pragma once

#include "imaging/io/DecoderProcess.h"
#include "imaging/io/DocumentLayoutMessages.h"
#include "imaging/io/ImagingResult.h"

#include <QByteArray>
#include <QString>

#include <atomic>

// The program's side of the layout process. Qt's HTML parser and text layout
// hang or overflow their stack on hostile documents (deeply nested tables),
// so they never run in the program: a document is laid out and printed to
// PDF by the decoder helper's executable started with --layout, contained as
// the helper is (descriptors in, no filesystem but the font folders, the
// seccomp allow-list, limits, a session of its own) with a GUI application
// on the offscreen platform. One process per conversion, never reused: it
// starts with the first request and is killed when this object goes.
//
// One time budget covers the process's work for the document (TimeBudgetMs
// of waiting for its start and its replies, the program's own work between
// requests not counted): past it, the process is killed and the result says
// so in German. The stop flag
// kills it at once (polled every 10 ms). A process that dies, breaks the
// protocol or answers what was not asked is a failure, never a PDF.
class DocumentLayoutClient {
public:
    static constexpr int TimeBudgetMs = 30000;
    // The largest PDF taken back.
    static constexpr quint64 MaxPdfBytes = quint64(1) << 30;

    explicit DocumentLayoutClient(const std::atomic_bool* stop);
    ~DocumentLayoutClient();
    DocumentLayoutClient(const DocumentLayoutClient&) = delete;
    DocumentLayoutClient& operator=(const DocumentLayoutClient&) = delete;

    ImagingResult PrintText(const DocumentLayout::PrintTextRequest& request, QByteArray* pdf);
    // Parses the HTML and keeps it for PrintHtml in the same process.
    ImagingResult ParseHtml(const DocumentLayout::ParseRequest& request, DocumentLayout::ParseReply* reply);
    ImagingResult PrintHtml(const DocumentLayout::PrintHtmlRequest& request, QByteArray* pdf);

    // Milliseconds of the budget left (0 when spent).
    int RemainingMs() const { return m_spentMs < TimeBudgetMs ? TimeBudgetMs - m_spentMs : 0; }
    // The failure for a spent budget (German).
    static ImagingResult OverTime();
    // The running layout process's id, -1 when none (tests).
    static int RunningPid();

private:
    ImagingResult Call(DecoderRequestKind kind, const QByteArray& body, std::uint64_t maxReplyBytes,
                       QByteArray* reply, int* replyFd);
    ImagingResult TakePdf(const QByteArray& body, int fd, QByteArray* pdf);

    const std::atomic_bool* m_stop;
    int m_spentMs = 0;
    DecoderProcess m_process;
};
