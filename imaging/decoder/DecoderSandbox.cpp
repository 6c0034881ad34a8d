#include "imaging/decoder/DecoderSandbox.h"

#include <seccomp.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

void DecoderSandbox::CloseInheritedDescriptors(int channelFd)
{
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::close(devNull);
    }
    std::vector<int> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd > STDERR_FILENO && fd != channelFd && fd != own)
                open.push_back(int(fd));
        }
        ::closedir(dir);
    } else {
        for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd)
            if (fd != channelFd)
                open.push_back(fd);
    }
    for (int fd : open)
        ::close(fd);
}

void DecoderSandbox::ApplyLimits()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow takes terabytes of address space: under this limit every
    // later mapping would fail. Sanitizer builds cap allocations instead (DecoderMain).
    const rlimit memory { rlim_t(AddressSpaceBytes), rlim_t(AddressSpaceBytes) };
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    const rlimit core { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &core);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // No parent-death signal: it follows the thread that started the helper,
    // and loading threads come and go. The helper ends when the channel closes.
    ArmCpuLimit();
}

void DecoderSandbox::ArmCpuLimit()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit cpu {};
    ::getrlimit(RLIMIT_CPU, &cpu);
    // Soft limit only: SIGXCPU ends the helper; the hard one stays so the next request can move it on.
    cpu.rlim_cur = used + CpuSecondsPerRequest;
    if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max)
        cpu.rlim_cur = cpu.rlim_max;
    ::setrlimit(RLIMIT_CPU, &cpu);
}

bool DecoderSandbox::ApplySeccomp(QString* why)
{
    // Everything a decoder needs stays allowed (files, memory, threads); what
    // would let a subverted decoder reach out is refused with EPERM.
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) {
        *why = QStringLiteral("seccomp_init failed");
        return false;
    }
    const auto deny = SCMP_ACT_ERRNO(EPERM);
    int rc = 0;
    const auto add = [&](int syscall) {
        if (rc == 0)
            rc = seccomp_rule_add(ctx, deny, syscall, 0);
    };
    for (int sc : { SCMP_SYS(socket), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen), SCMP_SYS(accept),
                    SCMP_SYS(accept4), SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork),
                    SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(kexec_load),
                    SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(setns),
                    SCMP_SYS(unshare), SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(keyctl), SCMP_SYS(add_key),
                    SCMP_SYS(request_key), SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(delete_module),
                    SCMP_SYS(userfaultfd), SCMP_SYS(personality) })
        add(sc);
    // clone only for threads; clone3 cannot be inspected, so glibc is told it does not exist and uses clone.
    if (rc == 0)
        rc = seccomp_rule_add(ctx, deny, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    if (rc == 0)
        rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    if (rc != 0) {
        *why = QStringLiteral("seccomp rule: %1").arg(QString::fromLocal8Bit(std::strerror(-rc)));
        seccomp_release(ctx);
        return false;
    }
    rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc != 0) {
        *why = QStringLiteral("seccomp_load: %1").arg(QString::fromLocal8Bit(std::strerror(-rc)));
        return false;
    }
    return true;
}
