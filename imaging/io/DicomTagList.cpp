#include "imaging/io/DicomTagList.h"

#include "imaging/io/DicomTagListImpl.h"

DicomTagList::DicomTagList() : m_impl(std::make_unique<Impl>()) {}
DicomTagList::DicomTagList(const DicomTagList& other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}
DicomTagList::DicomTagList(DicomTagList&& other) noexcept : m_impl(std::make_unique<Impl>())
{
    m_impl.swap(other.m_impl);
}
DicomTagList& DicomTagList::operator=(const DicomTagList& other)
{
    if (this != &other)
        *m_impl = *other.m_impl;
    return *this;
}
DicomTagList& DicomTagList::operator=(DicomTagList&& other) noexcept
{
    m_impl.swap(other.m_impl);
    return *this;
}
DicomTagList::~DicomTagList() = default;

bool DicomTagList::IsEmpty() const { return m_impl->dataSet.IsEmpty(); }
int DicomTagList::Count() const { return int(m_impl->dataSet.Size()); }
void DicomTagList::Clear() { m_impl->dataSet.Clear(); }

// TODO(imaging io): the remaining operations.
QList<DicomTagList::Key> DicomTagList::Keys() const { return {}; }
bool DicomTagList::Contains(std::uint16_t group, std::uint16_t element) const
{
    return m_impl->dataSet.FindDataElement(gdcm::Tag(group, element));
}
QString DicomTagList::GetTagText(std::uint16_t, std::uint16_t) const { return {}; }
QByteArray DicomTagList::GetTagBytes(std::uint16_t, std::uint16_t) const { return {}; }
QString DicomTagList::GetTagVR(std::uint16_t, std::uint16_t) const { return {}; }
bool DicomTagList::SetTagString(std::uint16_t, std::uint16_t, const QString&, bool) { return false; }
bool DicomTagList::SetTagBytes(std::uint16_t, std::uint16_t, const QString&, const QByteArray&) { return false; }
bool DicomTagList::DeleteTag(std::uint16_t, std::uint16_t) { return false; }
bool DicomTagList::IsSequence(std::uint16_t, std::uint16_t) const { return false; }
int DicomTagList::SequenceItemCount(std::uint16_t, std::uint16_t) const { return 0; }
DicomTagList DicomTagList::SequenceItem(std::uint16_t, std::uint16_t, int) const { return {}; }
bool DicomTagList::SetSequence(std::uint16_t, std::uint16_t, const QList<DicomTagList>&) { return false; }
void DicomTagList::Merge(const DicomTagList&) {}
QString DicomTagList::CharacterSet() const { return {}; }
