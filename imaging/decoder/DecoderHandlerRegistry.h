#pragma once

#include "imaging/io/DecoderProtocol.h"

#include <QByteArray>

#include <functional>
#include <map>

// The helper's table of request kinds: each group of kinds registers its
// handlers from its own file (ImageDecodeHandlers.cpp, ...); DecoderMain
// calls every group's Register function before the sandbox closes.
class DecoderHandlerRegistry {
public:
    struct Reply {
        QByteArray body;
        int fd = -1; // sent with the reply, then closed by the server
    };
    using Handler = std::function<Reply(const QByteArray& body)>;
    // A kind whose input file comes as a descriptor with the request (-1 when
    // none came); the server closes it after the handler.
    using InputHandler = std::function<Reply(const QByteArray& body, int inputFd)>;

    void Add(DecoderRequestKind kind, Handler handler) { m_handlers[std::uint32_t(kind)] = std::move(handler); }
    void AddWithInput(DecoderRequestKind kind, InputHandler handler)
    {
        m_inputHandlers[std::uint32_t(kind)] = std::move(handler);
    }
    const InputHandler* FindWithInput(std::uint32_t kind) const
    {
        const auto it = m_inputHandlers.find(kind);
        return it == m_inputHandlers.end() ? nullptr : &it->second;
    }
    const Handler* Find(std::uint32_t kind) const
    {
        const auto it = m_handlers.find(kind);
        return it == m_handlers.end() ? nullptr : &it->second;
    }

private:
    std::map<std::uint32_t, Handler> m_handlers;
    std::map<std::uint32_t, InputHandler> m_inputHandlers;
};

// The groups (one file each).
void RegisterImageDecodeHandlers(DecoderHandlerRegistry& registry);
void RegisterPdfDecodeHandlers(DecoderHandlerRegistry& registry);
void RegisterDicomSetHandlers(DecoderHandlerRegistry& registry);
// Test-only kinds (hang, abort, sandbox probe): registered only when the
// helper runs with TERVAN_DECODER_TEST_KINDS=1.
void RegisterDiagnosticDecodeHandlers(DecoderHandlerRegistry& registry);
