#pragma once

#include <utility>

// Owning reference to a COM-style object of the 7-Zip library or of ours:
// releases the reference it holds, never adds one on adoption.
template <typename T>
class SevenZipComPtr {
public:
    SevenZipComPtr() = default;
    explicit SevenZipComPtr(T* adopted) : m_ptr(adopted) {}
    SevenZipComPtr(const SevenZipComPtr&) = delete;
    SevenZipComPtr& operator=(const SevenZipComPtr&) = delete;
    SevenZipComPtr(SevenZipComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    SevenZipComPtr& operator=(SevenZipComPtr&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }
    ~SevenZipComPtr() { Reset(); }

    void Reset()
    {
        if (m_ptr)
            std::exchange(m_ptr, nullptr)->Release();
    }
    T* Get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // For out-parameters of QueryInterface/CreateObject.
    void** OutVoid()
    {
        Reset();
        return reinterpret_cast<void**>(&m_ptr);
    }

private:
    T* m_ptr = nullptr;
};
