#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The program's read-only mapping of a decoder helper's pixel memfds. A helper
// answers from the one memfd it keeps for replies up to
// SharedPixels::KeptMemfdBytes, so the mapping is kept from reply to reply and
// made again only for another or a larger memfd: no mmap, page faults and
// munmap for every picture. A larger reply comes in a memfd of its own, mapped
// until Trim. Nothing the helper says is trusted: a memfd is mapped only when
// it is sealed against shrinking and holds the bytes asked for.
class SharedPixelsView {
public:
    SharedPixelsView() = default;
    ~SharedPixelsView() { Release(); }
    SharedPixelsView(const SharedPixelsView&) = delete;
    SharedPixelsView& operator=(const SharedPixelsView&) = delete;

    // The memfd's first `size` bytes, valid until the next Map, Trim or
    // Release; null when the descriptor is smaller, not sealed against
    // shrinking (the helper could cut the mapping under a reader) or cannot
    // be mapped.
    const std::uint8_t* Map(int fd, std::size_t size);
    // Releases the mapping of a memfd larger than the helper keeps.
    void Trim();
    void Release();

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_length = 0;
    bool m_kept = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
