#pragma once

#include "imaging/io/DecoderProtocol.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <vector>

// The helper's table of request kinds: each group of kinds registers its
// handlers from its own file (ImageDecodeHandlers.cpp, ...); DecoderMain
// calls every group's Register function before the sandbox closes.
class DecoderHandlerRegistry {
public:
    struct Reply {
        QByteArray body;
        int fd = -1; // sent with the reply, then closed by the server
    };
    // inputFd is the descriptor the program sent with the request (the file
    // to read, opened read-only by the program), -1 when none; the server
    // closes it after the handler. The helper opens no file itself.
    using Handler = std::function<Reply(const QByteArray& body, int inputFd)>;
    using BodyHandler = std::function<Reply(const QByteArray& body)>;
    // A batched kind: every descriptor that came with the request, in order.
    using BatchHandler = std::function<Reply(const QByteArray& body, const std::vector<int>& inputFds)>;

    void Add(DecoderRequestKind kind, Handler handler) { m_handlers[std::uint32_t(kind)] = std::move(handler); }
    // A kind whose input travels in its body.
    void Add(DecoderRequestKind kind, BodyHandler handler)
    {
        m_handlers[std::uint32_t(kind)] = [h = std::move(handler)](const QByteArray& body, int) { return h(body); };
    }
    void Add(DecoderRequestKind kind, BatchHandler handler) { m_batchHandlers[std::uint32_t(kind)] = std::move(handler); }
    const Handler* Find(std::uint32_t kind) const
    {
        const auto it = m_handlers.find(kind);
        return it == m_handlers.end() ? nullptr : &it->second;
    }
    const BatchHandler* FindBatch(std::uint32_t kind) const
    {
        const auto it = m_batchHandlers.find(kind);
        return it == m_batchHandlers.end() ? nullptr : &it->second;
    }

private:
    std::map<std::uint32_t, Handler> m_handlers;
    std::map<std::uint32_t, BatchHandler> m_batchHandlers;
};

// The groups (one file each).
void RegisterImageDecodeHandlers(DecoderHandlerRegistry& registry);
void RegisterPdfDecodeHandlers(DecoderHandlerRegistry& registry);
void RegisterDicomSetHandlers(DecoderHandlerRegistry& registry);
// The layout process's kinds (tervan-decoder --layout only: they need a GUI application).
void RegisterDocumentLayoutHandlers(DecoderHandlerRegistry& registry);
// Test-only kinds (hang, abort, sandbox probe): registered only when the
// helper runs with TERVAN_DECODER_TEST_KINDS=1.
void RegisterDiagnosticDecodeHandlers(DecoderHandlerRegistry& registry);
