// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

// The device interface paths of the USB devices present on this machine, in
// the shape Windows gives them for the USB device interface class:
//
//   \\?\usb#vid_<idVendor>&pid_<idProduct>#<instance>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
//
// read from sysfs (<root>/bus/usb/devices). <instance> is the device's serial
// number when it has a usable one; otherwise an instance id made from the
// device's position on its bus ("1-4.2" gives "1&4.2"), which is stable for
// a port and never holds '#'. A serial is usable when it is not empty and
// every byte is printable ASCII other than ',' (as Windows requires), '#'
// and '\' (the path's separators), so the path always keeps its shape.
//
// Root hubs ("usbN") and interfaces ("1-4:1.0") are not devices and are not
// listed; nor is a device whose vendor or product id is missing, unreadable
// or not made of letters and digits. The ids are taken as written, letter
// case included. A missing or unreadable sysfs gives an empty list.
// Paths come in bus order: by bus number, then by port chain.
class UsbDevicePaths
{
public:
    // `sysfsRoot` is where sysfs is mounted; tests pass a fixture tree.
    explicit UsbDevicePaths(const QString& sysfsRoot = QStringLiteral("/sys"));

    QStringList presentDevicePaths() const;

    // The device interface class of USB devices, as it ends every path.
    static QString interfaceClassSuffix();

private:
    QString m_sysfsRoot;
};
