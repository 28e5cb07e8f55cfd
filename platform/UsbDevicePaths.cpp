// SPDX-License-Identifier: Apache-2.0
#include "UsbDevicePaths.h"

#include <QByteArray>
#include <QVector>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// sysfs attributes are at most a page long.
constexpr int kMaxAttributeSize = 4096;

// Reads one sysfs attribute without its trailing newline. Only regular
// files are read (a FIFO or device in a broken tree would block or never
// end); false when the file is missing, unreadable or not a regular file.
bool readAttribute(const QByteArray& path, QByteArray& value)
{
    // O_NONBLOCK keeps open() from waiting on a FIFO before fstat() can reject it. O_NOCTTY keeps
    // a terminal from becoming the controlling terminal.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Short reads are repeated until end of file or until 4096 bytes are in. A longer file is cut
    // at that size without an error, and only one trailing newline is removed.
    char buffer[kMaxAttributeSize];
    ssize_t total = 0;
    while (total < kMaxAttributeSize) {
        const ssize_t n = ::read(fd, buffer + total, size_t(kMaxAttributeSize - total));
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        total += n;
    }
    ::close(fd);
    value = QByteArray(buffer, int(total));
    if (value.endsWith('\n'))
        value.chop(1);
    return true;
}

// A device entry's bus position: "3-1.4" is bus 3, ports 1 then 4. False
// for root hubs ("usb3"), interfaces ("3-1.4:1.0") and anything else.
bool parseBusPosition(const char* name, QVector<int>& position)
{
    // `position` is cleared first, so a refused name can leave a partial position behind; the
    // caller skips the entry then. A run of digits over 100000 is refused before `number` can grow
    // without limit.
    position.clear();
    const char* p = name;
    bool expectNumber = true;
    bool sawDash = false;
    long number = 0;
    // Take "3-1.4": '-' appends 3 and sets sawDash, '.' appends 1, and '\0' appends 4, giving
    // {3,1,4}. "usb3" fails at 'u', where a number is expected. "3-1.4:1.0" fails at ':', "3-"
    // fails at '\0' with a number still expected, and "3" fails the final test for lack of a dash.
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            number = number * 10 + (c - '0');
            if (number > 100000)
                return false;
            expectNumber = false;
            continue;
        }
        if (expectNumber)
            return false;
        position.append(int(number));
        number = 0;
        expectNumber = true;
        if (c == '\0')
            break;
        // A dash is accepted only once and only right after the bus number. A '.' is accepted only
        // after the dash.
        if (c == '-' && !sawDash && position.size() == 1) {
            sawDash = true;
            continue;
        }
        if (c == '.' && sawDash)
            continue;
        return false;
    }
    return sawDash && position.size() >= 2;
}

bool isAlphanumericId(const QByteArray& id)
{
    // One to sixteen ASCII letters or digits, so an id can never bring '#', '&' or '\' into the
    // path.
    if (id.isEmpty() || id.size() > 16)
        return false;
    return std::all_of(id.cbegin(), id.cend(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

bool isUsableSerial(const QByteArray& serial)
{
    if (serial.isEmpty())
        return false;
    return std::all_of(serial.cbegin(), serial.cend(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Only bytes 0x21 to 0x7e pass, which excludes space, control bytes and every byte above
        // 0x7e. fromLatin1 therefore yields plain ASCII.
        return c > 0x20 && c < 0x7f && c != ',' && c != '#' && c != '\\';
    });
}

// The parsed position is kept beside the path only for sorting.
struct Device
{
    QVector<int> position;
    QString path;
};

} // namespace

UsbDevicePaths::UsbDevicePaths(const QString& sysfsRoot)
    : m_sysfsRoot(sysfsRoot)
{
}

QString UsbDevicePaths::interfaceClassSuffix()
{
    return QStringLiteral("#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

QStringList UsbDevicePaths::presentDevicePaths() const
{
    const QByteArray devicesDir = m_sysfsRoot.toLocal8Bit() + "/bus/usb/devices/";
    DIR* dir = ::opendir(devicesDir.constData());
    if (!dir)
        return {};

    const QString prefix = QStringLiteral("\\\\?\\usb#vid_");
    const QString suffix = interfaceClassSuffix();
    QVector<Device> devices;
    QVector<int> position;
    QByteArray vendor, product, serial;
    while (const dirent* entry = ::readdir(dir)) {
        if (!parseBusPosition(entry->d_name, position))
            continue;
        const QByteArray base = devicesDir + entry->d_name + '/';
        if (!readAttribute(base + "idVendor", vendor) || !readAttribute(base + "idProduct", product)
            || !isAlphanumericId(vendor) || !isAlphanumericId(product))
            continue;
        QString instance;
        if (readAttribute(base + "serial", serial) && isUsableSerial(serial))
            instance = QString::fromLatin1(serial);
        else
            instance = QString::fromLatin1(entry->d_name).replace(QLatin1Char('-'), QLatin1Char('&'));

        QString path;
        // The 6 counts "&pid_" (five characters) and '#'.
        path.reserve(prefix.size() + suffix.size() + vendor.size() + product.size() + instance.size() + 6);
        path += prefix;
        path += QLatin1String(vendor);
        path += QLatin1String("&pid_");
        path += QLatin1String(product);
        path += QLatin1Char('#');
        path += instance;
        path += suffix;
        devices.append(Device{position, path});
    }
    ::closedir(dir);

    // QVector<int> compares lexicographically, so the bus number orders first, then each port in
    // turn. A hub comes before the devices behind it: {1,4} < {1,4,2}. The order readdir returns
    // does not matter.
    std::sort(devices.begin(), devices.end(),
              [](const Device& a, const Device& b) { return a.position < b.position; });
    QStringList paths;
    paths.reserve(devices.size());
    for (const Device& device : qAsConst(devices))
        paths.append(device.path);
    return paths;
}
