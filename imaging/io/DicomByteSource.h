#pragma once

// Private to imaging/io: random access to the bytes the DICOM header walk
// reads, from a file (seek and read, never mapped or loaded whole) or from
// memory.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

class DicomByteSource {
public:
    virtual ~DicomByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly `count` bytes at `offset`, or false.
    virtual bool ReadAt(std::uint64_t offset, void* target, std::size_t count) const = 0;
};

class DicomBytesSource final : public DicomByteSource {
public:
    explicit DicomBytesSource(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }
    std::uint64_t Size() const override { return std::uint64_t(m_bytes.size()); }
    bool ReadAt(std::uint64_t offset, void* target, std::size_t count) const override;

private:
    const QByteArray& m_bytes;
};

class DicomFileSource final : public DicomByteSource {
public:
    explicit DicomFileSource(const QString& path);
    bool IsOpen() const { return m_open; }
    std::uint64_t Size() const override { return m_size; }
    bool ReadAt(std::uint64_t offset, void* target, std::size_t count) const override;

private:
    mutable QFile m_file;
    bool m_open = false;
    std::uint64_t m_size = 0;
};
