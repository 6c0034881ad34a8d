/*
 * Points a filter's source at its own buffer or the caller's and fills the result from the input.
 */
#include "imaging/gray/TImageDataFilterSubClass.h"

TImageDataFilterSubClass::TImageDataFilterSubClass(bool ownsSource)
    : m_ownsSource(ownsSource)
    , m_result(std::make_unique<TImageDataClass>())
{
    if (m_ownsSource) {
        m_ownedSource = std::make_unique<TImageDataClass>();
        m_source = m_ownedSource.get();
    }
}

TImageDataFilterSubClass::~TImageDataFilterSubClass() = default;

void TImageDataFilterSubClass::SetInput(TImageDataClass* buffer)
{
    if (!buffer)
        return;
    if (m_ownsSource)
        m_source->AssignWithSnapshot(buffer);
    else
        m_source = buffer;
    // The pixels are copied, so later in-place changes to a borrowed source do not reach the
    // result.
    m_result->Assign(buffer);
}
