// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "DeviceLister.h"
#include "Network.h"
#include "PageEventSink.h"

#include <QObject>
#include <QString>

// The device and network commands: the online state (on request and, once
// the Network plugin is initialised, on every change), the USB devices
// present and the mounted volumes. Everything runs on the interface thread
// and answers within the command's call.
class DeviceCommands : public QObject
{
    Q_OBJECT
public:
    DeviceCommands(PageEventSink& events, QObject* parent);
    // With another sysfs root for the USB list (fixture trees in tests and
    // benchmarks).
    DeviceCommands(PageEventSink& events, const QString& sysfsRoot, QObject* parent);
    ~DeviceCommands() override;

    // "networkStatusChange" with "uuid" and "status" ("online"/"offline").
    // Works whether or not the Network plugin is initialised.
    void checkNetworkStatus(QString uuid);
    // "getUSBDevicesDone" with "devices", or "getUSBDevicesFail" with "code".
    void getUSBDevices(QString uuid);
    // "getMountedDevicesDone" with one volume map per mounted volume.
    void getMountedDevices(QString uuid);

    // initializePlugin("Network"): from now on every online-state change
    // reaches the page as "networkStatusChange" with "status" only. Each
    // call adds one more connection (a change then arrives once per call);
    // answers "initializePluginDone" at once.
    void initializePlugin(QString uuid);

    INetwork* network() { return &m_network; }

private slots:
    void _networkStatusChange(bool isOnline);

private:
    PageEventSink& m_events;
    Network m_network;
    DeviceLister m_deviceLister;
};
