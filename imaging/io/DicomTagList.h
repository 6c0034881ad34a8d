#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// The DICOM elements of one data set (a file's or a sequence item's), without
// pixel data. It stands in for the imaging pack's DICOM tag list. Values are
// kept as the file holds them; texts are decoded and encoded by the data set's
// Specific Character Set (0008,0005): none (ASCII/Latin-1), "ISO_IR 100"
// (Latin-1), "ISO_IR 192" (UTF-8), the single-byte sets "ISO_IR 101", "109",
// "110", "144", "127", "126", "138", "148", "203", "166", "13" and their
// "ISO 2022 IR nnn" forms, and "GB18030"/"GBK" where the system converts them.
// A text this list cannot decode (escape sequences of code extensions, an
// unknown set, bytes the set does not define) is shown byte for byte as
// Latin-1 and never re-encoded: changing the set then fails and leaves the
// list as it was.
// Copies are independent (deep copy on write is an implementation matter).
class DicomTagList {
public:
    struct Key {
        std::uint16_t group = 0;
        std::uint16_t element = 0;
        bool operator==(const Key&) const = default;
    };

    DicomTagList();
    DicomTagList(const DicomTagList& other);
    DicomTagList(DicomTagList&& other) noexcept;
    DicomTagList& operator=(const DicomTagList& other);
    DicomTagList& operator=(DicomTagList&& other) noexcept;
    ~DicomTagList();

    bool IsEmpty() const;
    int Count() const;
    void Clear();
    // Top-level keys in ascending tag order.
    QList<Key> Keys() const;
    bool Contains(std::uint16_t group, std::uint16_t element) const;

    // The value as text, trimmed of spaces and NULs; binary numbers (US, SS,
    // UL, SL, FL, FD, ...) as decimal text; several values joined by "\".
    // Empty when the element is missing, empty or a sequence.
    QString GetTagText(std::uint16_t group, std::uint16_t element) const;
    // The value's bytes as stored (no decoding); empty when missing.
    QByteArray GetTagBytes(std::uint16_t group, std::uint16_t element) const;
    // Two-letter VR ("PN", "LO", ...); the dictionary's for implicit-VR data.
    QString GetTagVR(std::uint16_t group, std::uint16_t element) const;

    // Sets a text value with the dictionary's VR (LO for a tag the dictionary
    // does not know), encoded by the list's character set, padded to even
    // length. With replaceIfExists false an existing element stays. Setting
    // (0008,0005) re-encodes the texts already in the list. False when the
    // value cannot be stored (e.g. a sequence tag, pixel data).
    bool SetTagString(std::uint16_t group, std::uint16_t element, const QString& value, bool replaceIfExists = true);
    // Sets raw bytes under an explicit VR (padded to even length).
    bool SetTagBytes(std::uint16_t group, std::uint16_t element, const QString& vr, const QByteArray& value);
    bool DeleteTag(std::uint16_t group, std::uint16_t element);

    // Sequences (VR SQ): items are tag lists of their own.
    bool IsSequence(std::uint16_t group, std::uint16_t element) const;
    int SequenceItemCount(std::uint16_t group, std::uint16_t element) const;
    DicomTagList SequenceItem(std::uint16_t group, std::uint16_t element, int index) const;
    // Replaces the whole sequence (creating it when missing).
    bool SetSequence(std::uint16_t group, std::uint16_t element, const QList<DicomTagList>& items);

    // Copies every element of `other` into this list, replacing same tags.
    void Merge(const DicomTagList& other);

    // Specific Character Set as stored, trimmed ("" when missing).
    QString CharacterSet() const;
    // False when a text cannot be decoded faithfully, so the list cannot move
    // to another character set (e.g. UTF-8) without garbling it.
    bool CanReencodeTexts() const;
    // Removes every text that cannot be decoded faithfully in the list's set
    // (nested items without a set of their own included), so the rest can
    // move to another set. The removed tags as "(gggg,eeee)", for the log.
    QStringList RemoveUndecodableTexts();

    class Impl;
    Impl& impl() { return *m_impl; }
    const Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};
