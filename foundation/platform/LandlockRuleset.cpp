/*
 * Builds a Landlock ruleset through raw system calls and applies it to the calling thread. Create
 * has to come first, as it obtains the descriptor and notes the ABI and the handled rights; Allow
 * then adds a rule per path, and RestrictSelf puts the rules into force. Without a descriptor the
 * last two fail with a reason. Closing the descriptor does not lift a restriction already in
 * force.
 */
#include "foundation/platform/LandlockRuleset.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The ruleset attribute of ABI 6; older kernels refuse a longer one than they know.
struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet; // ABI 4
    std::uint64_t scoped;           // ABI 6
};

constexpr std::uint64_t NetBindTcp = 1ull << 0;
constexpr std::uint64_t NetConnectTcp = 1ull << 1;
constexpr std::uint64_t ScopeAbstractUnixSocket = 1ull << 0;
constexpr std::uint64_t ScopeSignal = 1ull << 1;

QString Errno(const char* what, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

LandlockRuleset::~LandlockRuleset()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int LandlockRuleset::KernelAbi(QString* why)
{
    // With a null attribute, size 0 and the version flag, the call creates nothing and returns the
    // ABI number.
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        *why = Errno("Landlock", errno);
        return 0;
    }
    return int(abi);
}

bool LandlockRuleset::Create(bool scoped, QString* why)
{
    const int abi = KernelAbi(why);
    if (abi < 1)
        return false;
    RulesetAttr attr {};
    attr.handledAccessFs = AbiOneRights;
    // Rights are added step by step because the kernel refuses a ruleset that names a right it
    // does not know.
    if (abi >= 2)
        attr.handledAccessFs |= Refer;
    if (abi >= 3)
        attr.handledAccessFs |= Truncate;
    if (abi >= 5)
        attr.handledAccessFs |= IoctlDev;
    if (abi >= 4)
        attr.handledAccessNet = NetBindTcp | NetConnectTcp;
    if (abi >= 6 && scoped)
        attr.scoped = ScopeAbstractUnixSocket | ScopeSignal;
    // The size ends before the first field the kernel lacks: 24 bytes from ABI 6 on, 16 for ABI 4
    // and 5, 8 below that.
    const std::size_t size = abi >= 6 ? sizeof attr
        : abi >= 4                    ? offsetof(RulesetAttr, scoped)
                                      : offsetof(RulesetAttr, handledAccessNet);
    const int fd = int(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (fd < 0) {
        *why = Errno("landlock_create_ruleset", errno);
        return false;
    }
    m_fd = fd;
    m_abi = abi;
    m_handledFs = attr.handledAccessFs;
    return true;
}

bool LandlockRuleset::Allow(const QByteArray& path, std::uint64_t rights, QString* why)
{
    if (m_fd < 0) {
        *why = QStringLiteral("no ruleset");
        return false;
    }
    // O_PATH only identifies the place, so no read permission on it is needed.
    const int fd = ::open(path.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        *why = Errno(path.constData(), errno);
        return false;
    }
    struct stat st {};
    // The kernel refuses folder rights on a file. ReadOnly, for example, shrinks to ReadFile here.
    if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
        rights &= FileRights;
    landlock_path_beneath_attr beneath {};
    beneath.allowed_access = rights & m_handledFs;
    beneath.parent_fd = fd;
    // The kernel also refuses an empty mask, so when no right is left no rule is added and the
    // call counts as a success.
    const long added = beneath.allowed_access == 0
        ? 0
        : ::syscall(SYS_landlock_add_rule, m_fd, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
    const int error = errno;
    ::close(fd);
    if (added != 0) {
        *why = Errno("landlock_add_rule", error);
        return false;
    }
    return true;
}

int LandlockRuleset::RestrictSelf(QString* why)
{
    if (m_fd < 0) {
        *why = QStringLiteral("no ruleset");
        return 0;
    }
    // The order matters: without no_new_privs the kernel turns down an unprivileged thread. That
    // setting stays on even if the second call fails.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(SYS_landlock_restrict_self, m_fd, 0) != 0) {
        *why = Errno("landlock_restrict_self", errno);
        return 0;
    }
    return m_abi;
}
