#include "imaging/decoder/DecoderSandbox.h"

#include "foundation/platform/LandlockRuleset.h"

#include <QBuffer>
#include <QFont>
#include <QImageReader>
#include <QTextDocument>

#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// O_TMPFILE without O_DIRECTORY: opening a folder for reading stays allowed.
constexpr std::uint64_t TmpFileFlag = 020000000;

int g_landlockAbi = 0;

// The folders fonts and fontconfig's configuration and caches are read from
// (/etc/fonts/conf.d links into /usr/share/fontconfig); the user's cache only
// when there is one.
std::vector<QByteArray> FontFolders()
{
    std::vector<QByteArray> folders { "/usr/share/fonts", "/etc/fonts", "/usr/share/fontconfig",
                                      "/var/cache/fontconfig" };
    QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (cache.isEmpty()) {
        QByteArray home = qgetenv("HOME");
        if (home.isEmpty()) {
            if (const passwd* user = ::getpwuid(::getuid()))
                home = user->pw_dir;
        }
        if (!home.isEmpty())
            cache = home + "/.cache";
    }
    if (cache.startsWith('/')) {
        struct stat st {};
        const QByteArray user = cache + "/fontconfig";
        if (::stat(user.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(user);
    }
    return folders;
}


// Tasks (threads included) the real user runs now: RLIMIT_NPROC counts them all.
rlim_t TasksOfUser()
{
    const uid_t uid = ::getuid();
    rlim_t count = 0;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || st.st_uid != uid)
            continue;
        char task[300];
        std::snprintf(task, sizeof task, "%s/task", entry->d_name);
        // A task folder's link count is its threads plus two.
        if (::fstatat(::dirfd(dir), task, &st, 0) == 0 && st.st_nlink > 2)
            count += rlim_t(st.st_nlink - 2);
        else
            ++count;
    }
    ::closedir(dir);
    return count;
}

} // namespace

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
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit cpu {};
    ::getrlimit(RLIMIT_CPU, &cpu);
    const rlim_t hard = used + CpuSecondsPerHelper;
    if (cpu.rlim_max == RLIM_INFINITY || cpu.rlim_max > hard)
        cpu.rlim_max = hard;
    cpu.rlim_cur = std::min<rlim_t>(used + CpuSecondsPerRequest, cpu.rlim_max);
    ::setrlimit(RLIMIT_CPU, &cpu);
    // Root is not held by RLIMIT_NPROC; everybody else gets a margin over what runs now.
    if (::getuid() != 0) {
        rlimit tasks {};
        ::getrlimit(RLIMIT_NPROC, &tasks);
        const rlim_t wanted = TasksOfUser() + ExtraTasks;
        if (tasks.rlim_max == RLIM_INFINITY || tasks.rlim_max > wanted)
            tasks.rlim_max = wanted;
        tasks.rlim_cur = tasks.rlim_max;
        ::setrlimit(RLIMIT_NPROC, &tasks);
    }
}

void DecoderSandbox::ArmCpuLimit()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit cpu {};
    ::getrlimit(RLIMIT_CPU, &cpu);
    // SIGXCPU at the soft limit ends the helper; the hard one was fixed at start.
    cpu.rlim_cur = used + CpuSecondsPerRequest;
    if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max)
        cpu.rlim_cur = cpu.rlim_max;
    ::setrlimit(RLIMIT_CPU, &cpu);
}

void DecoderSandbox::PreloadLibraries()
{
    // Qt opens an image plugin's library when a reader first asks for its
    // format: ask each once now (an empty buffer; the plugins' complaints
    // about it are not worth a log line per helper).
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QImageReader reader(&empty, format);
        (void)reader.canRead();
    }
    qInstallMessageHandler(previous);
}

void DecoderSandbox::PreloadFonts()
{
    QTextDocument document;
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(10.0);
    document.setDefaultFont(font);
    document.setPlainText(QStringLiteral("Größe"));
    (void)document.size();
}

int DecoderSandbox::ApplyLandlock(QString* why)
{
    LandlockRuleset ruleset;
    if (!ruleset.Create(true, why))
        return 0;
    // One exception: a PDF that does not embed its fonts is drawn with the
    // system's, so their folders and fontconfig's may be read (nothing else,
    // nothing written). Every other path stays closed.
    for (const QByteArray& folder : FontFolders()) {
        struct stat st {};
        if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue; // absent here
        if (!ruleset.Allow(folder, LandlockRuleset::ReadOnly, why))
            return 0;
    }
    g_landlockAbi = ruleset.RestrictSelf(why);
    return g_landlockAbi;
}

int DecoderSandbox::AppliedLandlockAbi() { return g_landlockAbi; }

bool DecoderSandbox::ApplySeccomp(QString* why)
{
    // Anything not listed ends the helper: the program sees a damaged file.
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx) {
        *why = QStringLiteral("seccomp_init failed");
        return false;
    }
    // Every thread of the helper, should a library have started one; and the
    // filter as a tree, so a decoder's many calls each pass few comparisons.
    seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
    seccomp_attr_set(ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2);
    int failed = 0;
    const auto rule = [&](std::uint32_t action, int syscall, unsigned count = 0, scmp_arg_cmp a = {},
                          scmp_arg_cmp b = {}) {
        if (syscall < 0)
            return; // not on this architecture
        const int rc = count == 0 ? seccomp_rule_add(ctx, action, syscall, 0)
            : count == 1          ? seccomp_rule_add(ctx, action, syscall, 1, a)
                                  : seccomp_rule_add(ctx, action, syscall, 2, a, b);
        if (rc != 0 && failed == 0)
            failed = rc;
    };
    const auto allow = [&](std::initializer_list<int> syscalls) {
        for (int sc : syscalls)
            rule(SCMP_ACT_ALLOW, sc);
    };
    // Memory, threads, time, the channel, reading the input descriptor and
    // writing replies (and written files) into a memfd.
    allow({ SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv), SCMP_SYS(preadv2),
            SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(pwrite64), SCMP_SYS(pwritev), SCMP_SYS(pwritev2),
            SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx),
            SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(fstatfs), SCMP_SYS(statfs), SCMP_SYS(access),
            SCMP_SYS(faccessat), SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(readlinkat),
            SCMP_SYS(getdents64), SCMP_SYS(getcwd), SCMP_SYS(ftruncate), SCMP_SYS(fallocate), SCMP_SYS(fsync),
            SCMP_SYS(fdatasync), SCMP_SYS(fadvise64), SCMP_SYS(memfd_create), SCMP_SYS(dup), SCMP_SYS(dup2), SCMP_SYS(dup3),
            SCMP_SYS(pipe2), SCMP_SYS(eventfd2), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap),
            SCMP_SYS(mprotect), SCMP_SYS(madvise), SCMP_SYS(brk), SCMP_SYS(msync), SCMP_SYS(mincore),
            SCMP_SYS(membarrier), SCMP_SYS(futex), SCMP_SYS(futex_waitv), SCMP_SYS(set_robust_list),
            SCMP_SYS(get_robust_list), SCMP_SYS(rseq), SCMP_SYS(set_tid_address), SCMP_SYS(sched_yield),
            SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_getparam), SCMP_SYS(sched_getscheduler),
            SCMP_SYS(sched_get_priority_max), SCMP_SYS(sched_get_priority_min), SCMP_SYS(getpriority),
            SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(restart_syscall), SCMP_SYS(rt_sigaction),
            SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack), SCMP_SYS(getpid),
            SCMP_SYS(gettid), SCMP_SYS(getppid), SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid),
            SCMP_SYS(getegid), SCMP_SYS(getresuid), SCMP_SYS(getresgid), SCMP_SYS(clock_gettime),
            SCMP_SYS(clock_getres), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(gettimeofday),
            SCMP_SYS(time), SCMP_SYS(getrandom), SCMP_SYS(getrusage), SCMP_SYS(getrlimit), SCMP_SYS(uname),
            SCMP_SYS(sysinfo), SCMP_SYS(sendmsg), SCMP_SYS(recvmsg), SCMP_SYS(sendto), SCMP_SYS(recvfrom),
            SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(select), SCMP_SYS(pselect6), SCMP_SYS(epoll_create1),
            SCMP_SYS(epoll_ctl), SCMP_SYS(epoll_wait), SCMP_SYS(epoll_pwait), SCMP_SYS(epoll_pwait2), SCMP_SYS(pause) });

    const pid_t self = ::getpid();
    // Opening for reading only: Landlock refuses the paths, this refuses writing where the kernel lacks it.
    constexpr std::uint64_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | TmpFileFlag;
    rule(SCMP_ACT_ALLOW, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, writing, 0));
    rule(SCMP_ACT_ALLOW, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, writing, 0));
    for (const std::uint64_t bit : { std::uint64_t(O_WRONLY), std::uint64_t(O_RDWR), std::uint64_t(O_CREAT),
                                     std::uint64_t(O_TRUNC), std::uint64_t(O_APPEND), TmpFileFlag }) {
        rule(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, bit, bit));
        rule(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, bit, bit));
    }
    // Changing the filesystem is refused quietly (a library's cache write must not end a decode).
    for (int sc : { SCMP_SYS(creat), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename), SCMP_SYS(renameat),
                    SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir), SCMP_SYS(link),
                    SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(chmod), SCMP_SYS(fchmodat),
                    SCMP_SYS(chown), SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(truncate), SCMP_SYS(utimensat),
                    SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(execve),
                    SCMP_SYS(execveat) })
        rule(SCMP_ACT_ERRNO(EPERM), sc);
    // No terminal and no device: every ioctl fails as on a plain file.
    rule(SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl));
    // Descriptor flags and memfd seals only (no F_SETOWN: it would signal others).
    for (int cmd : { F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD, F_DUPFD_CLOEXEC, F_ADD_SEALS, F_GET_SEALS })
        rule(SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1, SCMP_A1(SCMP_CMP_EQ, std::uint64_t(cmd)));
    // Threads only; clone3 cannot be inspected, so glibc is told it does not exist and uses clone.
    rule(SCMP_ACT_ALLOW, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    rule(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    rule(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(fork));
    rule(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(vfork));
    // Signals to itself only (abort, the CPU limit).
    rule(SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, std::uint64_t(self)));
    rule(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, std::uint64_t(self)));
    // Its own limits: read any, move only the soft CPU limit (the kernel keeps it below the hard one).
    rule(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0));
    rule(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A1(SCMP_CMP_EQ, RLIMIT_CPU));
    rule(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(setrlimit));
    // Thread names; anything else prctl offers is refused.
    for (int option : { PR_SET_NAME, PR_GET_NAME, PR_GET_DUMPABLE })
        rule(SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, std::uint64_t(option)));
    if (failed != 0) {
        *why = QStringLiteral("seccomp rule: %1").arg(QString::fromLocal8Bit(std::strerror(-failed)));
        seccomp_release(ctx);
        return false;
    }
    const int rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc != 0) {
        *why = QStringLiteral("seccomp_load: %1").arg(QString::fromLocal8Bit(std::strerror(-rc)));
        return false;
    }
    return true;
}
