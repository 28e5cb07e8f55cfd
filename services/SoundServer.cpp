// SPDX-License-Identifier: Apache-2.0
#include "SoundServer.h"

#include <QFile>
#include <QHash>

#include <gst/gst.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SoundServer {

namespace {

// Connects a stream socket to `path` and closes it at once, so the answer is only whether a
// listener accepted at that moment. An empty path, or one too long for the address, counts as not
// accepting.
bool accepts(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    // The `>=` keeps at least one zero byte after the name, so the zero-initialised address stays
    // terminated.
    if (name.isEmpty() || size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

} // namespace

QString pulseAudioSocketPath()
{
    const QString server = qEnvironmentVariable("PULSE_SERVER");
    if (!server.isEmpty()) {
        // A list of addresses: the first is tried first.
        const QString first = server.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
        if (first.startsWith(QLatin1String("unix:")))
            return first.mid(5);
        if (first.startsWith(QLatin1Char('/')))
            return first;
        return QString();
    }
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // For uid 1000 this gives "/run/user/1000/pulse/native".
    if (runtime.isEmpty())
        runtime = QStringLiteral("/run/user/%1").arg(::getuid());
    return runtime + QStringLiteral("/pulse/native");
}

bool pulseAudioReachable()
{
    const QString path = pulseAudioSocketPath();
    // An empty path means the server is not a local socket, which is not probed.
    if (path.isEmpty())
        return true;
    // A server of the whole system serves clients without one of their own.
    return accepts(path) || (qEnvironmentVariableIsEmpty("PULSE_SERVER") && accepts(QStringLiteral("/run/pulse/native")));
}

bool rankPulseAudioElements()
{
    const bool reachable = pulseAudioReachable();
    // Without GStreamer the ranks stay as they are, but the caller still learns whether a server
    // answers.
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr))
        return reachable;
    // The ranks the elements had before they were first ranked out: the
    // registry's, or the user's from GST_PLUGIN_FEATURE_RANK.
    static QHash<QByteArray, guint> ownRanks;
    for (const char* name : {"pulsesink", "pulsesrc"}) {
        GstPluginFeature* feature = gst_registry_find_feature(gst_registry_get(), name, GST_TYPE_ELEMENT_FACTORY);
        if (!feature)
            continue;
        // Only the first sighting is recorded, so a later call restores the earlier rank rather
        // than GST_RANK_NONE.
        if (!ownRanks.contains(name))
            ownRanks.insert(name, gst_plugin_feature_get_rank(feature));
        gst_plugin_feature_set_rank(feature, reachable ? ownRanks.value(name) : guint(GST_RANK_NONE));
        // The registry lookup returned a reference, which this releases.
        gst_object_unref(feature);
    }
    return reachable;
}

} // namespace SoundServer
