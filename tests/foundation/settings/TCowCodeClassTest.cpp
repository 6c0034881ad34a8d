/*
 * Checks a scrambling that adds a repeating key to the data byte by byte, in two forms. The stream
 * form works in blocks of 1024 bytes and keeps the last byte of each block and of the stream; the
 * string form changes every byte. Encode and Decode run the stream form over memory buffers, while
 * Expected works out the same bytes on its own, so that matching mistakes in both directions
 * cannot cancel out unseen.
 */
#include "foundation/settings/TCowCodeClass.h"

#include <gtest/gtest.h>

#include <QBuffer>

namespace {

const QString kKey13 = QStringLiteral("ABCDEFGHIJKLM"); // 13 bytes: k1 = 'A' ... k13 = 'M'

// Gives the repeatable sequence 3, 10, 17 and so on. As 7 is odd, all 256 byte values occur before
// it repeats, so sums beyond 255 are covered as well.
QByteArray Pattern(int length)
{
    QByteArray data(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        data[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return data;
}

// The stream is scrambled in place, so the input is copied first and the copy is returned.
QByteArray Encode(const QByteArray& plain, const QString& key, bool* ok = nullptr)
{
    QByteArray data = plain;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadWrite);
    TCowCodeClass cow;
    const bool result = cow.EncodeStream(&buffer, key);
    if (ok)
        *ok = result;
    if (result) {
        // After success the stream stands at its end; whoever wants to read the result from it has
        // to seek back first.
        EXPECT_EQ(buffer.pos(), data.size());
    }
    buffer.close();
    return data;
}

// Unlike encoding, this reads one stream and writes another. The buffers only point to their byte
// arrays, so the arrays are declared first and outlive them.
QByteArray Decode(const QByteArray& scrambled, const QString& key, bool* ok = nullptr)
{
    QByteArray source = scrambled;
    QBuffer in(&source);
    in.open(QIODevice::ReadOnly);
    QByteArray plain;
    QBuffer out(&plain);
    out.open(QIODevice::WriteOnly);
    TCowCodeClass cow;
    const bool result = cow.DecodeStream(&in, &out, key);
    if (ok)
        *ok = result;
    return plain;
}

// Expected scrambled byte i of the stream form: untouched at every block's last
// byte and at the final byte, else plus the key byte whose index counts only
// transformed bytes.
QByteArray Expected(const QByteArray& plain, const QByteArray& key)
{
    QByteArray out = plain;
    int j = 0;
    for (int i = 0; i < plain.size(); ++i) {
        const bool lastOfBlock = (i % 1024 == 1023) || i == plain.size() - 1;
        if (lastOfBlock)
            continue;
        // Going through quint8 keeps bytes above 127 from counting as negative; the cast back cuts
        // the sum to 8 bits.
        out[i] = static_cast<char>(static_cast<quint8>(plain[i]) + static_cast<quint8>(key[j]));
        j = (j + 1) % key.size();
    }
    return out;
}

} // namespace

TEST(TCowCodeClass, AddBytesWrapsModulo256)
{
    // 200 + 100 = 300, and 300 - 256 = 44.
    EXPECT_EQ(TCowCodeClass::AddBytes(200, 100), 44);
    EXPECT_EQ(TCowCodeClass::AddBytes(0, 0), 0);
    EXPECT_EQ(TCowCodeClass::AddBytes(255, 1), 0);
}

TEST(TCowCodeClass, RoundTripsEveryBlockBoundaryLength)
{
    // Lengths 0 and 1 have nothing to transform, 2 has one byte. 1025 and 2049 end in a block of a
    // single byte, which is stored as it is.
    for (int length : {0, 1, 2, 1023, 1024, 1025, 2047, 2048, 2049, 3000}) {
        SCOPED_TRACE(length);
        const QByteArray plain = Pattern(length);
        bool encoded = false;
        const QByteArray scrambled = Encode(plain, kKey13, &encoded);
        ASSERT_TRUE(encoded);
        ASSERT_EQ(scrambled.size(), plain.size());
        EXPECT_EQ(scrambled, Expected(plain, kKey13.toLatin1()));
        bool decoded = false;
        EXPECT_EQ(Decode(scrambled, kKey13, &decoded), plain);
        EXPECT_TRUE(decoded);
    }
}

TEST(TCowCodeClass, KeepsTheLastByteOfEveryBlock)
{
    // With zeros as input the scrambled bytes are the key bytes themselves, so the key position
    // can be read off directly.
    const QByteArray zeros(3000, '\0');
    const QByteArray s = Encode(zeros, kKey13);
    // One byte alone is stored unchanged.
    EXPECT_EQ(Encode(QByteArray(1, 'x'), kKey13), QByteArray(1, 'x'));
    // 1024 bytes: 0..1022 transformed, 1023 kept.
    const QByteArray s1024 = Encode(QByteArray(1024, '\0'), kKey13);
    // 1022 mod 13 = 8, so the ninth key letter, 'I', is expected.
    EXPECT_EQ(s1024[1022], 'A' + (1022 % 13));
    EXPECT_EQ(s1024[1023], '\0');
    // 1025 bytes: 1023 and 1024 kept.
    const QByteArray s1025 = Encode(QByteArray(1025, '\0'), kKey13);
    EXPECT_EQ(s1025[1023], '\0');
    EXPECT_EQ(s1025[1024], '\0');
    // 3000 bytes, 13-byte key: the second block starts with k10 (1023 mod 13 = 9).
    EXPECT_EQ(s[0], 'A');
    EXPECT_EQ(s[1023], '\0');
    EXPECT_EQ(s[1024], 'J');
    EXPECT_EQ(s[2047], '\0');
    EXPECT_EQ(s[2999], '\0');
    // The next stream starts with k1 again.
    EXPECT_EQ(Encode(QByteArray(4, '\0'), kKey13).left(3), QByteArray("ABC"));
}

TEST(TCowCodeClass, AnotherKeyOfTheSameLengthDoesNotRoundTrip)
{
    const QByteArray plain = Pattern(3000);
    const QByteArray scrambled = Encode(plain, kKey13);
    // Only the 13th key byte differs, 'N' for 'M'. Each 13th transformed byte therefore comes out
    // one too low, while the others are right.
    EXPECT_NE(Decode(scrambled, QStringLiteral("ABCDEFGHIJKLN")), plain);
}

TEST(TCowCodeClass, EmptyKeyChangesNothing)
{
    const QByteArray plain = Pattern(1500);
    QByteArray data = plain;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadWrite);
    TCowCodeClass cow;
    EXPECT_FALSE(cow.EncodeStream(&buffer, QString()));
    EXPECT_EQ(data, plain);

    // Rewinding makes sure that there is data to decode, so the empty output is due to the key and
    // not to a stream already at its end.
    buffer.seek(0);
    QByteArray out;
    QBuffer dest(&out);
    dest.open(QIODevice::WriteOnly);
    EXPECT_FALSE(cow.DecodeStream(&buffer, &dest, QString()));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(cow.DecodeStream(nullptr, &dest, kKey13));
    EXPECT_FALSE(cow.DecodeStream(&buffer, nullptr, kKey13));

    QByteArray text = plain;
    // The in-place form reports failure with false and leaves the text alone. The copying form
    // returns only the array, so an empty key and empty input look the same to its caller.
    EXPECT_FALSE(cow.DecodeString(QString(), text));
    EXPECT_EQ(text, plain);
    EXPECT_TRUE(cow.DecodeStringCopy(QString(), plain).isEmpty());
    EXPECT_TRUE(cow.DecodeStringCopy(kKey13, QByteArray()).isEmpty());
}

TEST(TCowCodeClass, EmptyStreamSucceeds)
{
    // No data is a success, no key a failure; both give empty output, so the flag has to tell them
    // apart.
    bool ok = false;
    EXPECT_TRUE(Encode(QByteArray(), kKey13, &ok).isEmpty());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(Decode(QByteArray(), kKey13, &ok).isEmpty());
    EXPECT_TRUE(ok);
}

TEST(TCowCodeClass, StringFormHasNoBlocks)
{
    // One byte longer than a stream block, so a block rule applied by mistake would show at index
    // 1023 or 1024.
    const QByteArray plain = Pattern(1025);
    // Scramble every byte by hand, then the string form must undo all of them.
    QByteArray scrambled = plain;
    const QByteArray key = kKey13.toLatin1();
    // No byte is skipped here, so the key index is simply i % 13.
    for (int i = 0; i < scrambled.size(); ++i)
        scrambled[i] = static_cast<char>(static_cast<quint8>(plain[i]) + static_cast<quint8>(key[i % 13]));
    TCowCodeClass cow;
    const QByteArray copy = cow.DecodeStringCopy(kKey13, scrambled);
    EXPECT_EQ(copy, plain);
    QByteArray inPlace = scrambled;
    EXPECT_TRUE(cow.DecodeString(kKey13, inPlace));
    EXPECT_EQ(inPlace, plain);
    EXPECT_EQ(inPlace[1023], plain[1023]);
}
