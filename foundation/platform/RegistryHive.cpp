/*
 * Turns registry export text into a hash of lower-case key paths and answers lookups from it.
 * FromFile decodes the bytes and passes the text to FromText, which walks the lines once,
 * remembers the key of the last header and lets ParseData read each value. Lines act in file
 * order, so a later value or removal overrides an earlier one. Lines that cannot be parsed are
 * skipped without a report. Lookups normalize paths as the parser does, so both sides meet on the
 * same hash key.
 */
#include "foundation/platform/RegistryHive.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// Long and short spellings of the roots.
QString CanonicalRoot(const QString& name)
{
    const QString upper = name.toUpper();
    if (upper == QLatin1String("HKCU"))
        return QStringLiteral("HKEY_CURRENT_USER");
    if (upper == QLatin1String("HKLM"))
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    if (upper == QLatin1String("HKCR"))
        return QStringLiteral("HKEY_CLASSES_ROOT");
    if (upper == QLatin1String("HKU"))
        return QStringLiteral("HKEY_USERS");
    // A name without a short form only changes case, so two spellings of it still compare equal in
    // FromText.
    return upper;
}

QString DecodeFileBytes(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    // UTF-8 goes first because accented Windows-1252 text rarely happens to be valid UTF-8: the
    // byte E9 followed by a plain letter is an error here, but an accented letter in the code
    // page.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    // Older exports are in the 8-bit code page.
    QStringDecoder cp1252("windows-1252");
    // Qt may lack this code page; Latin-1 then maps each byte to one character and cannot fail.
    if (cp1252.isValid())
        return cp1252.decode(body);
    return QString::fromLatin1(body);
}

// Reads a quoted text starting at pos (which holds the opening quote); pos ends after
// the closing quote. False when the quote is not closed.
bool ReadQuoted(const QString& line, int& pos, QString& out)
{
    out.clear();
    ++pos;
    while (pos < line.size()) {
        const QChar c = line.at(pos);
        // Whatever follows a backslash is taken as it stands, so an escaped quote does not end the
        // text. A backslash that is the last character of the line has nothing to escape and is
        // kept.
        if (c == QLatin1Char('\\') && pos + 1 < line.size()) {
            out += line.at(pos + 1);
            pos += 2;
            continue;
        }
        if (c == QLatin1Char('"')) {
            ++pos;
            return true;
        }
        out += c;
        ++pos;
    }
    return false;
}

bool ParseHexBytes(const QString& text, QByteArray& out)
{
    out.clear();
    // Skipping empty parts lets a trailing comma pass, and "hex:" without data gives an empty
    // array and true.
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.trimmed().toUInt(&ok, 16);
        if (!ok || value > 0xFF)
            return false;
        out.append(static_cast<char>(value));
    }
    return true;
}

QString Utf16BytesToText(const QByteArray& bytes)
{
    QString text = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes);
    // String data usually carries its terminating zero: 41,00,00,00 decodes to "A" plus a zero
    // character, which is cut here.
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

// Fills value from the text after the '='. Hex forms keep their raw bytes beside the decoded text
// or number. On false, value may already be partly filled, so the caller has to drop it.
bool ParseData(const QString& data, RegistryHive::Value& value)
{
    using Kind = RegistryHive::Kind;
    if (data.startsWith(QLatin1Char('"'))) {
        int pos = 0;
        QString text;
        // Anything but spaces after the closing quote makes the whole value invalid.
        if (!ReadQuoted(data, pos, text) || !data.mid(pos).trimmed().isEmpty())
            return false;
        value.kind = Kind::String;
        value.text = text;
        return true;
    }
    const QString lower = data.toLower();
    if (lower.startsWith(QLatin1String("dword:"))) {
        bool ok = false;
        const QString digits = data.mid(6).trimmed();
        const quint64 number = digits.toULongLong(&ok, 16);
        // Eight hex digits are the most that fit 32 bits; fewer are accepted, so dword:1f gives
        // 31.
        if (!ok || digits.size() > 8)
            return false;
        value.kind = Kind::Dword;
        value.number = number;
        return true;
    }
    if (lower.startsWith(QLatin1String("hex"))) {
        int typeCode = 3; // REG_BINARY
        int colon = lower.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return false;
        // The type code between the brackets is itself hexadecimal, so hex(b) gives 11. Without
        // brackets the colon must stand right after "hex", at index 3, and the type stays binary.
        if (lower.startsWith(QLatin1String("hex("))) {
            const int close = lower.indexOf(QLatin1Char(')'));
            if (close < 0 || close > colon)
                return false;
            bool ok = false;
            typeCode = lower.mid(4, close - 4).toInt(&ok, 16);
            if (!ok)
                return false;
        } else if (colon != 3) {
            return false;
        }
        if (!ParseHexBytes(data.mid(colon + 1), value.bytes))
            return false;
        switch (typeCode) {
        case 0: value.kind = Kind::None; break;
        case 1: value.kind = Kind::String; value.text = Utf16BytesToText(value.bytes); break;
        case 2: value.kind = Kind::ExpandString; value.text = Utf16BytesToText(value.bytes); break;
        case 3: value.kind = Kind::Binary; break;
        case 4:
            if (value.bytes.size() != 4)
                return false;
            value.kind = Kind::Dword;
            // The lowest byte comes first: 10,27,00,00 gives 0x2710, which is 10000. Going through
            // quint8 keeps bytes from 0x80 up from being sign-extended over the higher bits.
            value.number = quint64(quint8(value.bytes[0])) | quint64(quint8(value.bytes[1])) << 8
                | quint64(quint8(value.bytes[2])) << 16 | quint64(quint8(value.bytes[3])) << 24;
            break;
        case 7: {
            value.kind = Kind::MultiString;
            // The trailing zeros are already gone, so "a", zero, "b", zero, zero splits into "a"
            // and "b". Splitting an empty text still gives one empty part, which the loop removes.
            QStringList parts = Utf16BytesToText(value.bytes).split(QChar(0));
            while (!parts.isEmpty() && parts.last().isEmpty())
                parts.removeLast();
            value.text = parts.join(QLatin1Char('\n'));
            break;
        }
        case 0xb:
            if (value.bytes.size() != 8)
                return false;
            value.kind = Kind::Qword;
            value.number = 0;
            // Starts at the last byte, the most significant one, and shifts it up as the lower
            // ones follow.
            for (int i = 7; i >= 0; --i)
                value.number = (value.number << 8) | quint8(value.bytes[i]);
            break;
        default: value.kind = Kind::Other; break;
        }
        return true;
    }
    return false;
}

} // namespace

// Dropping empty parts makes leading, trailing and doubled separators harmless:
// "\SOFTWARE\\Morlat\" becomes "software\morlat". A path of separators alone becomes empty.
QString RegistryHive::NormalizeKeyPath(const QString& keyPath)
{
    const QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\')).toLower();
}

void RegistryHive::AddKey(const QString& normalized)
{
    // A key implies its parents.
    QString path = normalized;
    while (true) {
        // A key that is already there keeps its values, so a second header for the same key adds
        // to it. For "a\b\c" the loop visits "a\b\c", "a\b" and "a".
        if (!m_keys.contains(path))
            m_keys.insert(path, Key());
        const int cut = path.lastIndexOf(QLatin1Char('\\'));
        if (cut < 0)
            break;
        path.truncate(cut);
    }
}

void RegistryHive::RemoveKeyTree(const QString& normalized)
{
    // The separator at the end of the prefix limits the match to sub-keys: removing "a\b" leaves
    // "a\bc" alone. Parents stay too.
    const QString prefix = normalized + QLatin1Char('\\');
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (it.key() == normalized || it.key().startsWith(prefix))
            it = m_keys.erase(it);
        else
            ++it;
    }
}

RegistryHive RegistryHive::FromText(const QString& text, const QString& rootName)
{
    RegistryHive hive;
    const QString root = CanonicalRoot(rootName);
    // Only meaningful while inRoot is true; value lines are ignored otherwise.
    QString currentKey;
    bool inRoot = false;

    const QStringList rawLines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < rawLines.size(); ++i) {
        // Trimming also removes the carriage return that remains after splitting Windows line ends
        // at '\n'.
        QString line = rawLines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                // A broken header closes the section, or the values below it would land in the key
                // before it.
                inRoot = false;
                continue;
            }
            QString inner = line.mid(1, line.size() - 2);
            const bool remove = inner.startsWith(QLatin1Char('-'));
            if (remove)
                inner.remove(0, 1);
            const int cut = inner.indexOf(QLatin1Char('\\'));
            const QString keyRoot = CanonicalRoot(cut < 0 ? inner : inner.left(cut));
            const QString keyPath = NormalizeKeyPath(cut < 0 ? QString() : inner.mid(cut + 1));
            // A header that names only the root has an empty path and counts as outside, so values
            // directly at the root are not stored and the whole root cannot be removed.
            inRoot = keyRoot == root && !keyPath.isEmpty();
            if (!inRoot)
                continue;
            if (remove) {
                hive.RemoveKeyTree(keyPath);
                // Values below a removal header are ignored until the next header. Otherwise the
                // lookup by currentKey further down would store them in a key this header does not
                // name.
                inRoot = false;
                continue;
            }
            currentKey = keyPath;
            hive.AddKey(currentKey);
            continue;
        }
        if (!inRoot)
            continue;

        // Value line: "name"=data or @=data.
        QString name;
        int pos = 0;
        if (line.startsWith(QLatin1Char('@'))) {
            // The name stays empty, so the default value is stored, and later found, under the
            // empty value name.
            pos = 1;
        } else if (line.startsWith(QLatin1Char('"'))) {
            if (!ReadQuoted(line, pos, name))
                continue;
        } else {
            continue;
        }
        while (pos < line.size() && line.at(pos).isSpace())
            ++pos;
        if (pos >= line.size() || line.at(pos) != QLatin1Char('='))
            continue;
        QString data = line.mid(pos + 1).trimmed();
        if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
            // Joins continued lines and moves i past them so the outer loop does not read them
            // again: "hex:01,\" followed by "  02" becomes "hex:01,02".
            while (data.endsWith(QLatin1Char('\\')) && i + 1 < rawLines.size()) {
                data.chop(1);
                data += rawLines.at(++i).trimmed();
            }
        }
        Key& key = hive.m_keys[currentKey];
        const QString lowerName = name.toLower();
        // Only a bare dash removes the value. A quoted one still has its quotes here and is stored
        // as text.
        if (data == QLatin1String("-")) {
            key.values.remove(lowerName);
            key.names.remove(lowerName);
            continue;
        }
        Value value;
        // Data that cannot be parsed leaves an earlier value of the same name in place.
        if (!ParseData(data, value))
            continue;
        key.values.insert(lowerName, value);
        key.names.insert(lowerName, name);
    }
    return hive;
}

// A missing, unreadable or oversized file gives the same empty hive as a file without keys, so the
// caller cannot tell these cases apart.
RegistryHive RegistryHive::FromFile(const QString& path, const QString& rootName)
{
    if (path.isEmpty())
        return RegistryHive();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return RegistryHive();
    // Hive files are small; a huge one is not a hive.
    constexpr qint64 kMaxSize = 16 * 1024 * 1024;
    if (file.size() > kMaxSize)
        return RegistryHive();
    return FromText(DecodeFileBytes(file.readAll()), rootName);
}

// Parents count as present even when the text has no header for them. The empty path, which stands
// for the root itself, gives false.
bool RegistryHive::HasKey(const QString& keyPath) const
{
    const QString normalized = NormalizeKeyPath(keyPath);
    return !normalized.isEmpty() && m_keys.contains(normalized);
}

// The pointer leads into this hive's own hash, so it must not be used after the hive is destroyed
// or assigned to. An empty valueName finds the default value.
const RegistryHive::Value* RegistryHive::FindValue(const QString& keyPath, const QString& valueName) const
{
    const auto key = m_keys.constFind(NormalizeKeyPath(keyPath));
    if (key == m_keys.constEnd())
        return nullptr;
    const auto value = key->values.constFind(valueName.toLower());
    return value == key->values.constEnd() ? nullptr : &value.value();
}

QStringList RegistryHive::ValueNames(const QString& keyPath) const
{
    const auto key = m_keys.constFind(NormalizeKeyPath(keyPath));
    if (key == m_keys.constEnd())
        return {};
    QStringList names = key->names.values();
    // The hash has no useful order, so the names are sorted. The default value shows up as an
    // empty name.
    names.sort(Qt::CaseInsensitive);
    return names;
}
