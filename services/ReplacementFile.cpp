// SPDX-License-Identifier: Apache-2.0
#include "ReplacementFile.h"

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String PartialInfix(".partial-");

// File names longer than this (in bytes) leave no room for the decoration.
constexpr int MaxDecoratedName = 200;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString randomSuffix()
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 8; ++i)
        suffix += QLatin1Char(digits[QRandomGenerator::global()->bounded(36)]);
    return suffix;
}

// When this process started: now, less the time since the kernel started
// it (its start in clock ticks after boot, against the time since boot).
// The epoch when they cannot be read, which makes no file a leftover.
QDateTime processStart()
{
    static const QDateTime started = [] {
        QFile stat(QStringLiteral("/proc/self/stat"));
        QFile uptime(QStringLiteral("/proc/uptime"));
        if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
            return QDateTime::fromSecsSinceEpoch(0);
        // Fields after the command name, which may hold blanks: field 22
        // of the record is the 20th after its closing parenthesis.
        const QByteArray record = stat.readAll();
        const QList<QByteArray> fields = record.mid(record.lastIndexOf(')') + 2).split(' ');
        const double secondsSinceBoot = uptime.readAll().split(' ').value(0).toDouble();
        const long ticks = ::sysconf(_SC_CLK_TCK);
        if (fields.size() < 20 || secondsSinceBoot <= 0 || ticks <= 0)
            return QDateTime::fromSecsSinceEpoch(0);
        const double age = secondsSinceBoot - double(fields.at(19).toLongLong()) / double(ticks);
        return QDateTime::currentDateTime().addMSecs(-qint64(age * 1000));
    }();
    return started;
}

} // namespace

ReplacementFile::ReplacementFile(const QString& finalPath)
    : m_finalPath(finalPath)
{
}

ReplacementFile::~ReplacementFile()
{
    if (!m_committed)
        discard();
}

bool ReplacementFile::open(QIODevice::OpenMode mode)
{
    discard();
    m_error.clear();
    const QFileInfo info(m_finalPath);
    const QString name = info.fileName();
    const QString stem = QFile::encodeName(name).size() > MaxDecoratedName ? QString() : QLatin1Char('.') + name;
    // The mode of the file it replaces; a new file's is 0666 less the umask,
    // as for any file the program makes.
    struct stat status;
    const bool replacing = ::lstat(QFile::encodeName(m_finalPath).constData(), &status) == 0 && S_ISREG(status.st_mode);

    const int access = (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    int lastError = EEXIST;
    for (int attempt = 0; attempt < 16 && lastError == EEXIST; ++attempt) {
        const QString path = info.absolutePath() + QLatin1Char('/') + stem + PartialInfix + randomSuffix();
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              replacing ? 0600 : 0666);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (replacing)
            ::fchmod(fd, status.st_mode & 07777);
        if (!m_file.open(fd, mode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            m_error = m_file.errorString();
            ::close(fd);
            ::unlink(native.constData());
            return false;
        }
        m_temporaryPath = path;
        return true;
    }
    m_error = QStringLiteral("cannot create a file in '%1': %2").arg(info.absolutePath(), systemError(lastError));
    return false;
}

bool ReplacementFile::commit(bool sync)
{
    if (m_temporaryPath.isEmpty()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("nothing was written");
        return false;
    }
    const QByteArray native = QFile::encodeName(m_temporaryPath);
    bool ok = true;
    if (m_file.isOpen()) {
        ok = m_file.flush();
        if (!ok)
            m_error = m_file.errorString();
        if (ok && sync && ::fsync(m_file.handle()) != 0) {
            m_error = systemError(errno);
            ok = false;
        }
        m_file.close();
    } else if (sync) {
        // Written by name by someone else: its data reach the disk through
        // a descriptor of its own.
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        ok = fd >= 0 && ::fsync(fd) == 0;
        if (!ok)
            m_error = systemError(errno);
        if (fd >= 0)
            ::close(fd);
    }
    if (ok && ::rename(native.constData(), QFile::encodeName(m_finalPath).constData()) != 0) {
        m_error = QStringLiteral("cannot rename '%1' to '%2': %3").arg(m_temporaryPath, m_finalPath, systemError(errno));
        ok = false;
    }
    if (!ok) {
        discard();
        return false;
    }
    m_committed = true;
    m_temporaryPath.clear();
    return true;
}

void ReplacementFile::discard()
{
    if (m_file.isOpen())
        m_file.close();
    if (!m_temporaryPath.isEmpty())
        ::unlink(QFile::encodeName(m_temporaryPath).constData());
    m_temporaryPath.clear();
}

bool ReplacementFile::isTemporaryName(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.(.*\\.)?partial-[a-z0-9]{8}$"));
    return pattern.match(fileName).hasMatch();
}

bool ReplacementFile::isLeftover(const QFileInfo& file, const QRegularExpression& otherName)
{
    const bool named = isTemporaryName(file.fileName())
        || (otherName.isValid() && !otherName.pattern().isEmpty() && otherName.match(file.fileName()).hasMatch());
    // Some slack: the start time is known to a clock tick or two.
    return named && file.isFile() && !file.isSymLink()
        && file.lastModified() < processStart().addMSecs(-100);
}

void ReplacementFile::removeLeftovers(const QString& finalPath)
{
    const QFileInfo info(finalPath);
    const QString name = info.fileName();
    if (QFile::encodeName(name).size() > MaxDecoratedName)
        return;
    const QFileInfoList candidates = QDir(info.absolutePath())
                                         .entryInfoList({QLatin1Char('.') + name + PartialInfix + QLatin1Char('*')},
                                                        QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& candidate : candidates) {
        if (isLeftover(candidate))
            QFile::remove(candidate.absoluteFilePath());
    }
}
