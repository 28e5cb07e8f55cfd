// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QPair>
#include <QString>
#include <QVariantList>

// Lists the USB devices present on this machine as device maps for the
// page: "idVendor", "idProduct", "serialNumber" (the instance part of the
// device path: the serial number, or an instance id when the device has no
// usable one), "product" and "manufacturer" (both always empty).
//
// The device paths come from the platform layer (UsbDevicePaths); a path
// whose ids do not match the lower-case pattern is left out, so a vendor id
// written in capitals is not listed.
class DeviceLister
{
public:
    // `sysfsRoot` is where sysfs is mounted; tests pass a fixture tree.
    explicit DeviceLister(const QString& sysfsRoot = QStringLiteral("/sys"));

    // Code 0 and the device maps, in bus order. The code is always 0: a
    // machine without USB or without a readable sysfs has an empty list.
    QPair<int, QVariantList> listDevices() const;

    // The device map for one device path, or an empty map when the path does
    // not match the pattern.
    static QVariantMap deviceMap(const QString& devicePath);

private:
    QString m_sysfsRoot;
};
