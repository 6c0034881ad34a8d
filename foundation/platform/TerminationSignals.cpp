/*
 * Carries process signals into the Qt event loop over a non-blocking socket pair. OnSignal writes
 * to one end, whose descriptor is kept in the file-level g_writeFd, and ReadPipe drains the other
 * when the notifier fires. That global also marks the signals as taken, so a second object stays
 * inactive and its destructor changes nothing.
 */
#include "foundation/platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t g_writeFd = -1;
struct sigaction g_previous[3];

// Async-signal-safe: one write, errno kept.
void OnSignal(int number)
{
    const int saved = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (g_writeFd >= 0)
        return; // another instance owns the signals
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0) {
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    // Set before the handlers go in, so the first signal already finds a descriptor.
    g_writeFd = m_fds[1];
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::ReadPipe);

    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // Restored before the descriptors close, so a later signal cannot make OnSignal write to a
    // closed or reused number.
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeFd = -1;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void TerminationSignals::ReadPipe()
{
    unsigned char byte = 0;
    // The non-blocking read fails once the socket is drained, which ends the loop.
    while (::read(m_fds[0], &byte, 1) == 1)
        emit Received(byte);
}
