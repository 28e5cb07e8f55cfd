// SPDX-License-Identifier: Apache-2.0
import QtQuick 2.4
import QtQuick.Window 2.2

Item {
    id: root

    Loader {
        id: webviewContainer
        anchors.fill: parent
        focus: true
        source: stateManager.isMobile() ? "MobileWebView.qml" : "DesktopWebView.qml"
    }
}
