// tervan-office-launcher: starts the office suite behind a barrier. Before it
// executes the program it closes the filesystem with Landlock to reading (and
// executing) the system's folders, reading the folders named by --read, and
// writing only below the folders named by --write (the conversion's private
// profile and folder); TCP bind and connect are refused where the kernel has
// Landlock's network rules, and signals and abstract sockets cannot reach
// processes outside (where it has scopes). The suite makes its single-instance
// pipe in /tmp whatever TMPDIR says (and a fresh profile restarts it once):
// with --private-tmp its /tmp is a tmpfs of its own in a mount namespace. Where the system allows no namespace, it may make and remove
// sockets in the real /tmp instead (and says so: NoPrivateTmpMarker). It runs
// in a session of its own.
// Without Landlock it still executes the program and says so on stderr
// (OfficeConverter::NoLandlockMarker).
//
//   tervan-office-launcher [--read=FOLDER]... [--write=FOLDER]... [--private-tmp] -- PROGRAM [ARGUMENT]...

#include "foundation/platform/LandlockRuleset.h"
#include "imaging/convert/OfficeConverter.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <linux/mount.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What the suite needs of the system to run, read only (found by trying it
// here): its programs and libraries, configuration (Debian keeps parts of the
// suite below /var), fonts, and what it reads
// of /proc and /sys. No home folder, no /tmp, no data folder.
const char* const SystemFolders[] = { "/usr", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin", "/opt",
                                      "/var/cache/fontconfig", "/var/lib/libreoffice", "/var/spool/libreoffice",
                                      "/proc", "/sys" };
// Devices it may write to (and read).
const char* const Devices[] = { "/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom" };

bool Exists(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0;
}

bool WriteFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

// Gives the program a /tmp of its own: a fresh tmpfs in a mount namespace
// of ours (as root, or with CAP_SYS_ADMIN, directly; else in a user
// namespace mapping only our ids). Folders named below /tmp in `keep` stay
// where they were, mounted into the new /tmp; the rest of the real /tmp
// (the data folder of a test, other programs' files) is out of sight.
bool PrivateTmp(const std::vector<std::string>& keep, std::string* why)
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            *why = std::string("unshare: ") + std::strerror(errno);
            return false;
        }
        if (!WriteFile("/proc/self/setgroups", "deny")
            || !WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
            || !WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            *why = std::string("id maps: ") + std::strerror(errno);
            return false;
        }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("mount: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::pair<std::string, int>> kept;
    for (const std::string& folder : keep) {
        if (folder.rfind("/tmp/", 0) != 0)
            continue;
        const int tree = int(::syscall(SYS_open_tree, AT_FDCWD, folder.c_str(),
                                       OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
        if (tree < 0) {
            *why = "open_tree " + folder + ": " + std::strerror(errno);
            return false;
        }
        kept.emplace_back(folder, tree);
    }
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        *why = std::string("tmpfs: ") + std::strerror(errno);
        return false;
    }
    for (const auto& [folder, tree] : kept) {
        for (std::size_t slash = folder.find('/', 5); ; slash = folder.find('/', slash + 1)) {
            ::mkdir(folder.substr(0, slash).c_str(), 0700);
            if (slash == std::string::npos)
                break;
        }
        if (::syscall(SYS_move_mount, tree, "", AT_FDCWD, folder.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
            *why = "move_mount " + folder + ": " + std::strerror(errno);
            return false;
        }
        ::close(tree);
    }
    return true;
}

void Say(const std::string& text) { std::fprintf(stderr, "tervan-office-launcher: %s\n", text.c_str()); }

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    bool privateTmp = false;
    int programIndex = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            programIndex = i + 1;
            break;
        }
        if (std::strncmp(argv[i], "--read=", 7) == 0)
            reads.emplace_back(argv[i] + 7);
        else if (std::strncmp(argv[i], "--write=", 8) == 0)
            writes.emplace_back(argv[i] + 8);
        else if (std::strcmp(argv[i], "--private-tmp") == 0)
            privateTmp = true;
        else {
            Say(std::string("unknown argument ") + argv[i]);
            return 126;
        }
    }
    if (programIndex < 0 || programIndex >= argc || argv[programIndex][0] != '/') {
        Say("no absolute program path after --");
        return 126;
    }
    for (const std::string& folder : writes) {
        if (folder.empty() || folder[0] != '/') {
            Say("a folder to write must be absolute");
            return 126;
        }
    }

    // No terminal to type into; the program stops the whole session's group.
    ::setsid();
    std::string tmpNote;
    std::vector<std::string> keep = reads;
    keep.insert(keep.end(), writes.begin(), writes.end());
    const bool ownTmp = privateTmp && PrivateTmp(keep, &tmpNote);

    QString why;
    LandlockRuleset ruleset;
    bool barred = ruleset.Create(true, &why);
    const auto allow = [&](const char* path, std::uint64_t rights) {
        if (barred && Exists(path) && !ruleset.Allow(QByteArray(path), rights, &why))
            barred = false;
    };
    for (const char* folder : SystemFolders)
        allow(folder, LandlockRuleset::ReadOnly | LandlockRuleset::Execute);
    for (const char* device : Devices)
        allow(device, LandlockRuleset::ReadFile | LandlockRuleset::WriteFile);
    for (const std::string& folder : reads)
        allow(folder.c_str(), LandlockRuleset::ReadOnly | LandlockRuleset::Execute);
    for (const std::string& folder : writes) {
        if (!Exists(folder.c_str())) {
            Say("a folder to write is missing: " + folder);
            return 126;
        }
        allow(folder.c_str(), LandlockRuleset::AllRights);
    }
    if (ownTmp)
        allow("/tmp", LandlockRuleset::AllRights);
    else if (privateTmp)
        allow("/tmp", LandlockRuleset::MakeSocket | LandlockRuleset::RemoveFile);
    if (barred && ruleset.RestrictSelf(&why) == 0)
        barred = false;
    if (privateTmp && !ownTmp)
        Say(std::string(OfficeConverter::NoPrivateTmpMarker) + tmpNote);
    if (!barred) {
        // Any rules added so far are dropped with the ruleset: the program
        // runs with the user's rights, and the log says so.
        Say(std::string(OfficeConverter::NoLandlockMarker) + why.toStdString());
    }

    ::execv(argv[programIndex], argv + programIndex);
    Say(std::string("cannot execute ") + argv[programIndex] + ": " + std::strerror(errno));
    return 127;
}
