// SPDX-License-Identifier: Apache-2.0
#include "QuickStart.h"

#include "InstanceIdentity.h"
#include "InstanceMessage.h"
#include "PrivateRuntimeDirectory.h"
#include "Startup.h"
#include "UrlSchemeRegistrar.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <clocale>
#include <cstring>

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QLatin1String kWebSecuritySwitch("--disable-web-security");
// The guard's answer time: from the connection, restarted on every partial
// answer.
constexpr int kAnswerTimeoutMs = 5000;
// QLocalSocket::PeerClosedError and SocketTimeoutError, the guard's exit
// codes for a master that closes without answering and one that does not
// answer in time.
constexpr int kPeerClosedError = 1;
constexpr int kSocketTimeoutError = 5;

QString programPath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return QString();
    return QFile::decodeName(QByteArray(buffer, int(length)));
}

void registerUrlSchemes(const QuickStart::Build& build)
{
    UrlSchemeRegistrar::registerSchemes(build.urlSchemes.split(QLatin1Char(' ')), programPath(), build.desktopEntry);
}

// A line of the guard's log category in the application's log file, as the
// full program's message handler writes it.
void logGuardWarning(const QString& text)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    QFile log(folder + QStringLiteral("/appLogs.txt"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    log.write((QStringLiteral("[warning] InstanceGuard: ") + text + QStringLiteral("\r\n")).toUtf8());
}

// A connection to the master's server, closed with the object.
class MasterConnection
{
public:
    ~MasterConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Connects without waiting; false when no server of that name takes the
    // connection at once (none listens, or its queue is full).
    bool connectTo(const QString& serverName)
    {
        const QByteArray path = QFile::encodeName(serverName);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0)
            return false;
        return ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    // Whether the process at the other end runs as this user.
    bool peerIsThisUser() const
    {
        ucred credentials = {};
        socklen_t size = sizeof credentials;
        return ::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
            && size == sizeof credentials && credentials.uid == ::getuid();
    }

    // Writes everything before the deadline; returns the bytes written and
    // sets *error on failure.
    qint64 send(const QByteArray& bytes, QDeadlineTimer deadline, int* error)
    {
        qint64 written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + written, size_t(bytes.size() - written), MSG_NOSIGNAL);
            if (n > 0) {
                written += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN && wait(POLLOUT, deadline))
                continue;
            *error = n < 0 ? errno : EPIPE;
            break;
        }
        return written;
    }

    // Waits for readable bytes until the deadline; false on time-out.
    bool wait(short events, QDeadlineTimer deadline) const
    {
        for (;;) {
            pollfd entry = {m_fd, events, 0};
            const int result = ::poll(&entry, 1, int(qMin<qint64>(deadline.remainingTime(), INT_MAX)));
            if (result > 0)
                return true;
            if (result == 0 || errno != EINTR)
                return false;
        }
    }

    ssize_t read(char* buffer, size_t size) const
    {
        ssize_t n;
        do {
            n = ::recv(m_fd, buffer, size, 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }

private:
    int m_fd = -1;
};

// The later instance's side of the guard's protocol once the arguments are
// on their way: the exit code the guard would end with, after logging what
// it would log.
int awaitAcknowledgement(MasterConnection& connection)
{
    QByteArray answer;
    QDeadlineTimer deadline(kAnswerTimeoutMs);
    while (answer.size() < 3) {
        if (!connection.wait(POLLIN, deadline)) {
            logGuardWarning(QStringLiteral("Master did not respond in time"));
            return kSocketTimeoutError;
        }
        char buffer[3];
        const ssize_t n = connection.read(buffer, size_t(3 - answer.size()));
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0) {
            logGuardWarning(QStringLiteral("Failed to transfer arguments to master with error: QLocalSocket: Remote closed"));
            return kPeerClosedError;
        }
        answer.append(buffer, int(n));
        deadline.setRemainingTime(kAnswerTimeoutMs);
    }
    if (answer == "ACK")
        return 0;
    logGuardWarning(QStringLiteral("Master didn't ackknowledge the sent arguments"));
    return -1;
}

} // namespace

bool QuickStart::knowsArguments(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1String("--open-uri"))
            || argument.compare(kWebSecuritySwitch, Qt::CaseInsensitive) == 0)
            continue;
        return false;
    }
    return true;
}

bool QuickStart::run(int argc, char** argv, const Build& build, int* exitCode)
{
    // The application object does the same first thing: arguments are read
    // in the locale's encoding.
    std::setlocale(LC_ALL, "");
    QCoreApplication::setOrganizationName(build.organizationName);
    QCoreApplication::setApplicationName(build.applicationName);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (!knowsArguments(arguments))
        return false;
    // A directory that cannot be used, or $XDG_RUNTIME_DIR passed over, is
    // reported by the full program.
    const PrivateRuntimeDirectory::Resolution runtime = PrivateRuntimeDirectory::current();
    if (!runtime.usable() || !runtime.note.isEmpty())
        return false;

    bool hasSwitch = false;
    for (const QString& argument : arguments)
        hasSwitch = hasSwitch || argument.compare(kWebSecuritySwitch, Qt::CaseInsensitive) == 0;

    if (!hasSwitch) {
        std::vector<std::string> copy(argv, argv + argc);
        copy.push_back(std::string(kWebSecuritySwitch.data(), size_t(kWebSecuritySwitch.size())));
        // A copy that cannot be started is reported by the full program.
        if (!startDetachedCopy(copy))
            return false;
        registerUrlSchemes(build);
        *exitCode = 0;
        return true;
    }

    // Only a running master of this user is worth a connection; the lock
    // and the server decide everything else in the full program.
    const QString id = InstanceIdentity::defaultInstanceID(false);
    if (!InstanceIdentity::lockHeldByRunningProcess(InstanceIdentity::lockFileNameFor(id)))
        return false;
    MasterConnection connection;
    if (!connection.connectTo(InstanceIdentity::serverNameFor(id)) || !connection.peerIsThisUser())
        return false;

    int error = 0;
    const QByteArray message = InstanceMessageDecoder::encode(arguments);
    const qint64 sent = connection.send(message, QDeadlineTimer(kAnswerTimeoutMs), &error);
    if (sent == 0)
        return false; // nothing reached the master: the full program tries
    registerUrlSchemes(build);
    if (sent < message.size()) {
        logGuardWarning(QStringLiteral("Failed to transfer arguments to master with error: QLocalSocket: Remote closed"));
        *exitCode = kPeerClosedError;
        return true;
    }
    *exitCode = awaitAcknowledgement(connection);
    return true;
}
