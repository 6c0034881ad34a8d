#pragma once

#include <QByteArray>

#include <cstddef>

// The file the program sent with a request, mapped read-only: the decoders
// read it as bytes, so the helper never opens a file. Empty when the
// descriptor is no regular file or cannot be mapped.
class DecoderInput {
public:
    explicit DecoderInput(int fd);
    ~DecoderInput();
    DecoderInput(const DecoderInput&) = delete;
    DecoderInput& operator=(const DecoderInput&) = delete;

    bool IsValid() const { return m_valid; }
    // Refers to the mapping: valid while this object lives.
    const QByteArray& Bytes() const { return m_bytes; }

private:
    void* m_map = nullptr;
    std::size_t m_size = 0;
    bool m_valid = false;
    QByteArray m_bytes;
};
