#pragma once

#include "imaging/gray/TImageDataClass.h"

#include <memory>

// Base of the gray filters: a source buffer (owned, or borrowed from the
// caller) and a result buffer that starts as an unprocessed copy of the input.
class TImageDataFilterSubClass {
public:
    explicit TImageDataFilterSubClass(bool ownsSource);
    TImageDataFilterSubClass(const TImageDataFilterSubClass&) = delete;
    TImageDataFilterSubClass& operator=(const TImageDataFilterSubClass&) = delete;
    virtual ~TImageDataFilterSubClass();

    // Owning: the source becomes a copy of buffer (snapshot included);
    // borrowing: the source is buffer itself, which must outlive the filter.
    // The result becomes a copy in both cases. Nothing for a null buffer.
    void SetInput(TImageDataClass* buffer);

    bool OwnsSource() const { return m_ownsSource; }
    // Null while a borrowing filter has no input yet.
    TImageDataClass* Source() const { return m_source; }
    TImageDataClass* Result() const { return m_result.get(); }

private:
    bool m_ownsSource;
    std::unique_ptr<TImageDataClass> m_ownedSource;
    TImageDataClass* m_source = nullptr;
    std::unique_ptr<TImageDataClass> m_result;
};
