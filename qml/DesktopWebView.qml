// SPDX-License-Identifier: Apache-2.0
import QtQuick 2.5
// 1.10 (Qt 5.15): the address of a new window request (requestedUrl).
import QtWebEngine 1.10
import QtWebChannel 1.0
import DesktopBridge 1.0
import QtQuick.Window 2.2

Item {
    id: root
    property var showNormal: true
    anchors.fill: parent

    DesktopBridge {
        id: bridge
        WebChannel.id: "shellInterface"
    }

    // Not on the web channel: keeps the main frame on the course and tells
    // the bridge what the main frame shows.
    CourseGuard {
        id: guard
        bridge: bridge
        mainFrameUrl: webview.url
    }

    WebEngineView {
        id: webview
        visible: true
        anchors.fill: parent
        url: pathsManager.get("wrapperStartupPath")
        webChannel.registeredObjects: [bridge]

        onNavigationRequested: {
            if (!guard.acceptNavigation(request.url, request.isMainFrame))
                request.action = WebEngineNavigationRequest.IgnoreRequest
        }

        onNewViewRequested: guard.newViewRequested(request.requestedUrl)

        // The SCORM player names the course and the item it shows; the
        // window shows that instead of the product name while it is loaded.
        onTitleChanged: {
            if (String(webview.url).indexOf("dazuzo:/.daveri/scorm/") === 0 && webview.title)
                mainWindow.title = webview.title
        }

        onRenderProcessTerminated: {
            Qt.quit()
        }

        onFullScreenRequested: {
            if (request.toggleOn) {
                root.showNormal = mainWindow.visibility !== Window.FullScreen
                mainWindow.showFullScreen()
            } else if (root.showNormal) {
                mainWindow.showNormal()
            }
            request.accept()
        }

        Component.onCompleted: {
            webview.settings.autoLoadImages = true
            webview.settings.playbackRequiresUserGesture = false
            // Without it the engine refuses every full-screen request of the page.
            webview.settings.fullScreenSupportEnabled = true
            mainWindow.closing.connect(function(close) {
                close.accepted = false
                guard.windowCloseRequested()
            })
        }

        // The inspector shows in a window of the shell (--devtools): no port.
        devToolsView: inspectorLoader.item ? inspectorLoader.item.view : null

        Connections {
            target: shellApp
            function onApplicationEvent(event) { bridge.applicationEvent(event) }
            function onApplicationStateChanged() { bridge.stateChanged(Qt.application.state) }
        }
    }

    Loader {
        id: inspectorLoader
        active: devToolsInspector
        sourceComponent: Window {
            property alias view: inspector
            // The inspector's own title names the page it inspects.
            title: inspector.title ? "Developer tools - " + inspector.title : "Developer tools"
            width: 900
            height: 700
            visible: true

            WebEngineView {
                id: inspector
                anchors.fill: parent
            }
        }
    }
}
