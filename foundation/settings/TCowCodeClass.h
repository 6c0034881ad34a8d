#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Keyed byte scrambler of the settings files. Additive over a repeating key:
// scrambling adds the key bytes, unscrambling subtracts them, modulo 256.
// The stream form works in blocks of 1024 bytes and leaves the last byte of
// every block as it is (the stored file format depends on that); the string
// form has no blocks. This is an obfuscation of the file format, not
// protection: files holding secrets rely on their file mode instead.
class TCowCodeClass
{
public:
    static constexpr int BlockSize = 1024;

    TCowCodeClass() = default;
    virtual ~TCowCodeClass() = default;

    static quint8 AddBytes(quint8 a, quint8 b) { return static_cast<quint8>(a + b); }

    // Scrambles the stream's content from its current position (callers pass it
    // at its start) in place; afterwards the position is at the end. False when
    // the key is empty (stream untouched) or reading/writing failed.
    bool EncodeStream(QIODevice* stream, const QString& key);

    // Reads the source from its current position to its end and writes the
    // unscrambled bytes to the destination at its current position. False when
    // a stream is missing, the key is empty, or reading/writing failed (the
    // destination keeps what was written so far).
    bool DecodeStream(QIODevice* source, QIODevice* destination, const QString& key);

    // Unscrambles every byte of the text (no block rule). False when the key or
    // the text is empty.
    bool DecodeString(const QString& key, QByteArray& text);

    // The unscrambled copy of the text; empty when the key or the text is empty.
    QByteArray DecodeStringCopy(const QString& key, const QByteArray& text);

    // The key as the single-byte characters the scrambler uses.
    static QByteArray KeyBytes(const QString& key);

private:
    bool TransformStream(QIODevice* source, QIODevice* destination, const QByteArray& key, bool scramble);
};
