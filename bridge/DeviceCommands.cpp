// SPDX-License-Identifier: Apache-2.0
#include "DeviceCommands.h"

#include "EventData.h"
#include "MountedVolumes.h"
#include "PageEvents.h"

#include <QVariantList>
#include <QVariantMap>

namespace {

// Both the answer to checkNetworkStatus and the change notification use this, so the page sees the
// same two strings either way.
QString statusText(bool isOnline)
{
    return isOnline ? QStringLiteral("online") : QStringLiteral("offline");
}

// The page's view of one mounted volume. "isReadyOnly" is the key's real
// spelling, which pages rely on.
QVariantMap volumeMap(const MountedVolume& volume)
{
    QVariantMap map;
    map.insert(QStringLiteral("name"), volume.name);
    map.insert(QStringLiteral("isValid"), volume.isValid);
    map.insert(QStringLiteral("isReady"), volume.isReady);
    map.insert(QStringLiteral("rootPath"), volume.rootPath);
    map.insert(QStringLiteral("isReadyOnly"), volume.isReadOnly);
    map.insert(QStringLiteral("displayName"), volume.displayName);
    return map;
}

} // namespace

// Delegates with "/sys" as the sysfs root, so the USB list reads the running system's tree.
DeviceCommands::DeviceCommands(PageEventSink& events, QObject* parent)
    : DeviceCommands(events, QStringLiteral("/sys"), parent)
{
}

DeviceCommands::DeviceCommands(PageEventSink& events, const QString& sysfsRoot, QObject* parent)
    : QObject(parent), m_events(events), m_deviceLister(sysfsRoot)
{
}

DeviceCommands::~DeviceCommands() = default;

void DeviceCommands::checkNetworkStatus(QString uuid)
{
    QVariantMap data = EventData::withUuid(uuid);
    // Asks the network object for its current state directly rather than relying on the change
    // connection, which only exists after initializePlugin.
    data.insert(QStringLiteral("status"), statusText(m_network.isOnline()));
    m_events.emitEvent(PageEvent::networkStatusChange, data);
}

void DeviceCommands::getUSBDevices(QString uuid)
{
    const QPair<int, QVariantList> listing = m_deviceLister.listDevices();
    QVariantMap data = EventData::withUuid(uuid);
    // A zero code means the listing succeeded and its list goes to the page; any other code is
    // passed through unchanged in the failure event, with no device list.
    if (listing.first == 0) {
        data.insert(QStringLiteral("devices"), listing.second);
        m_events.emitEvent(PageEvent::getUSBDevicesDone, data);
    } else {
        data.insert(QStringLiteral("code"), listing.first);
        m_events.emitEvent(PageEvent::getUSBDevicesFail, data);
    }
}

void DeviceCommands::getMountedDevices(QString uuid)
{
    const QList<MountedVolume> volumes = MountedVolumes::list();
    QVariantList devices;
    devices.reserve(volumes.size());
    // Each volume becomes one map, in the order MountedVolumes::list returned them; an empty list
    // still answers with an empty "devices" array.
    for (const MountedVolume& volume : volumes)
        devices.append(volumeMap(volume));
    QVariantMap data = EventData::withUuid(uuid);
    data.insert(QStringLiteral("devices"), devices);
    m_events.emitEvent(PageEvent::getMountedDevicesDone, data);
}

void DeviceCommands::initializePlugin(QString uuid)
{
    // No unique-connection flag is passed, so Qt keeps every duplicate connection.
    connect(&m_network, &INetwork::networkStatusChange, this, &DeviceCommands::_networkStatusChange);
    m_events.emitEvent(PageEvent::initializePluginDone, EventData::withUuid(uuid));
}

void DeviceCommands::_networkStatusChange(bool isOnline)
{
    // Starts from an empty map rather than EventData::withUuid: the change answers no command, so
    // it carries no uuid.
    QVariantMap data;
    data.insert(QStringLiteral("status"), statusText(isOnline));
    m_events.emitEvent(PageEvent::networkStatusChange, data);
}
