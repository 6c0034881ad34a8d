#pragma once

#include "server/archive/SevenZipInterfaces.h"

#include <atomic>

// Reference count shared by our objects handed to the 7-Zip library. They are
// created with one reference (the creator's) and delete themselves when the
// last one is released; the library may call from its worker threads.
class SevenZipRefCounted {
public:
    SevenZipRefCounted() = default;
    SevenZipRefCounted(const SevenZipRefCounted&) = delete;
    SevenZipRefCounted& operator=(const SevenZipRefCounted&) = delete;

protected:
    virtual ~SevenZipRefCounted() = default;

    SevenZipCom::ULONG AddReference() noexcept { return ++m_references; }
    SevenZipCom::ULONG ReleaseReference() noexcept
    {
        const SevenZipCom::ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<SevenZipCom::ULONG> m_references { 1 };
};
