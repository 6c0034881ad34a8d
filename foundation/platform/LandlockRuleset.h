#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// A Landlock ruleset as the running kernel knows it. Debian bookworm's headers
// stop at ABI 2; the later rights (truncate, TCP, ioctl on devices, scopes)
// are declared here and used only when the kernel reports them. Everything a
// ruleset handles is refused unless a rule allows it; a right the kernel does
// not know stays unhandled (allowed).
class LandlockRuleset {
public:
    // Filesystem rights (bit numbers fixed by the kernel).
    static constexpr std::uint64_t Execute = 1ull << 0;
    static constexpr std::uint64_t WriteFile = 1ull << 1;
    static constexpr std::uint64_t ReadFile = 1ull << 2;
    static constexpr std::uint64_t ReadDir = 1ull << 3;
    static constexpr std::uint64_t RemoveFile = 1ull << 5;
    static constexpr std::uint64_t MakeSocket = 1ull << 9;
    static constexpr std::uint64_t Refer = 1ull << 13;    // ABI 2
    static constexpr std::uint64_t Truncate = 1ull << 14; // ABI 3
    static constexpr std::uint64_t IoctlDev = 1ull << 15; // ABI 5
    static constexpr std::uint64_t AbiOneRights = (1ull << 13) - 1; // execute .. make_sym
    // What a file (not a folder) can be given.
    static constexpr std::uint64_t FileRights = Execute | WriteFile | ReadFile | Truncate | IoctlDev;
    static constexpr std::uint64_t ReadOnly = ReadFile | ReadDir;
    static constexpr std::uint64_t AllRights = AbiOneRights | Refer | Truncate | IoctlDev;

    LandlockRuleset() = default;
    ~LandlockRuleset();
    LandlockRuleset(const LandlockRuleset&) = delete;
    LandlockRuleset& operator=(const LandlockRuleset&) = delete;

    // The kernel's Landlock ABI, 0 when it has none (`why` says so).
    static int KernelAbi(QString* why);

    // A ruleset handling every filesystem right the kernel knows and TCP bind
    // and connect (ABI 4); with `scoped`, also signals to and abstract
    // sockets of processes outside the domain (ABI 6). False with the reason.
    bool Create(bool scoped, QString* why);
    // Allows `rights` beneath a folder, or on one file (file rights only);
    // rights the ruleset does not handle are dropped. False (and `why`) when
    // the path cannot be opened or the kernel refuses the rule.
    bool Allow(const QByteArray& path, std::uint64_t rights, QString* why);
    // Sets no_new_privs and restricts the calling thread (and what it
    // executes from now on). Returns the ABI used, 0 on failure (`why`).
    int RestrictSelf(QString* why);

    int Abi() const { return m_abi; }

private:
    int m_fd = -1;
    int m_abi = 0;
    std::uint64_t m_handledFs = 0;
};
