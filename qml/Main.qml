// SPDX-License-Identifier: Apache-2.0
import QtQuick 2.4
import QtQuick.Controls 1.3
import QtQuick.Window 2.2

ApplicationWindow {
    id: mainWindow
    visible: true
    color: "white"
    title: settingsManager.get("visual", "ProductName", "")
    width: settingsManager.get("visual", "StageX", 1024)
    height: settingsManager.get("visual", "StageY", 768)

    StackView {
        id: pageStack
        focus: true
        initialItem: Qt.resolvedUrl("Webview.qml")
        anchors.fill: parent
    }

    // The camera view is made on demand: each startInitialization of the
    // camera manager creates one, synchronously inside the emission, so the
    // view has registered its camera when the emission returns. The view
    // covers the window while its camera is active; the page is shown
    // otherwise and keeps running underneath.
    Component.onCompleted: {
        cameraManager.startInitialization.connect(function () {
            var component = Qt.createComponent("CameraView.qml")
            var view = component.createObject(mainWindow)
            if (view === null) {
                console.warn("The camera view cannot be created: " + component.errorString())
                return
            }
            view.anchors.fill = view.parent
            view.visible = Qt.binding(function () { return view.isCameraActive })
            pageStack.visible = Qt.binding(function () { return !view.isCameraActive })
        })
    }
}
