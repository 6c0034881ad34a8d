#pragma once

#include <QByteArray>

#include <cstddef>

// The file the program sent with a request, as bytes: the decoders read
// it from memory, so the helper never opens a file. Empty when the
// descriptor is no regular file or cannot be read.
class DecoderInput {
public:
    explicit DecoderInput(int fd);
    ~DecoderInput();
    DecoderInput(const DecoderInput&) = delete;
    DecoderInput& operator=(const DecoderInput&) = delete;

    bool IsValid() const { return m_valid; }
    // Refers to memory this object holds: valid while it lives.
    const QByteArray& Bytes() const { return m_bytes; }

private:
    bool ReadInto(int fd, std::size_t size);
    bool Map(int fd, std::size_t size);

    void* m_map = nullptr;
    std::size_t m_size = 0;
    bool m_valid = false;
    bool m_usesKept = false;
    QByteArray m_bytes;
};
