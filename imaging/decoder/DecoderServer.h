#pragma once

#include "imaging/decoder/DecoderHandlerRegistry.h"

#include <QString>

// The helper's loop: the hello, then one request after another until the
// program closes the channel.
class DecoderServer {
public:
    DecoderServer(int channelFd, const DecoderHandlerRegistry& registry)
        : m_fd(channelFd)
        , m_registry(registry)
    {
    }

    bool SendHello(bool filtered, const QString& note, int landlockAbi, const QString& landlockNote);
    // Returns the process's exit status.
    int Run();

private:
    int m_fd;
    const DecoderHandlerRegistry& m_registry;
};
