// SPDX-License-Identifier: Apache-2.0
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's only way out: the write end of a pipe the notifier reads.
volatile sig_atomic_t g_writeEnd = -1;
// The first request received (0: none yet).
volatile sig_atomic_t g_requested = 0;

// Only async-signal-safe calls: write, alarm, sigaction, raise.
void endNow(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    ::raise(signalNumber);
}

void onAlarm(int)
{
    // The quit took too long: end as the first request asked.
    endNow(g_requested ? int(g_requested) : SIGTERM);
}

void onSignal(int signalNumber)
{
    if (g_requested != 0 || g_writeEnd < 0) {
        endNow(signalNumber);
        return;
    }
    g_requested = signalNumber;
    const int savedErrno = errno;
    struct sigaction action = {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(TerminationSignals::kGraceSeconds);
    const char byte = char(signalNumber);
    if (::write(int(g_writeEnd), &byte, 1) != 1)
        endNow(signalNumber);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    int ends[2];
    if (g_writeEnd >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
    g_writeEnd = ends[1];
    g_requested = 0;
    for (int signalNumber : kSignals) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // The quit has ended: no watchdog after it.
    if (g_requested != 0)
        ::alarm(0);
    // Back to the default actions before the pipe goes.
    for (int signalNumber : kSignals) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
    const int readEnd = int(m_notifier->socket());
    delete m_notifier;
    m_notifier = nullptr;
    ::close(int(g_writeEnd));
    g_writeEnd = -1;
    ::close(readEnd);
}

void TerminationSignals::readSignals()
{
    char bytes[16];
    ssize_t got;
    while ((got = ::read(int(m_notifier->socket()), bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            emit terminationRequested(int(bytes[i]));
    }
}
