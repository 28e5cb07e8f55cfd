// SPDX-License-Identifier: Apache-2.0
import QtQuick 2.4
import QZXing 2.3
import QtMultimedia 5.5
import QtQuick.Controls 1.5
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.1

// Full-window camera view: the live picture, a Code 128 decoder on its
// frames, a red framing guide, a back button and a one-line caption. The main
// window creates it when cameraManager asks for one and shows it exactly
// while the camera is active; the page drives the camera through its
// commands and never touches this view.
Item {
    id: root

    readonly property alias camera: camera
    readonly property bool isCameraActive: camera.cameraState === Camera.ActiveState

    function updateText(text) {
        cameraText.text = text
    }

    Rectangle {
        color: "#000000"
        anchors.fill: parent
    }

    // Created loaded: the device is opened, but no picture flows until the
    // camera commands start it.
    Camera {
        id: camera
        cameraState: Camera.LoadedState
        captureMode: Camera.CaptureViewfinder
        focus.focusMode: CameraFocus.FocusContinuous
        focus.focusPointMode: CameraFocus.FocusPointAuto
    }

    // Beneath the picture: visible until the first frames are painted over it.
    Text {
        anchors.centerIn: parent
        text: "Initializing camera, please wait..."
        visible: videoOutput.visible
    }

    VideoOutput {
        id: videoOutput
        anchors.fill: parent
        source: camera
        autoOrientation: true
        filters: [qzxingFilter]

        QZXingFilter {
            id: qzxingFilter
            decoder {
                enabledDecoders: QZXing.DecoderFormat_CODE_128
                tryHarder: true
                // What trying harder does. The decoder object leaves this
                // unset (whatever its memory held), and without thorough
                // scanning only a band of rows around the middle of the
                // frame is searched, so it is always set here.
                tryHarderType: QZXing.TryHarderBehaviour_ThoroughScanning | QZXing.TryHarderBehaviour_Rotate
            }
            // The whole frame, in source coordinates. Reading contentRect
            // and sourceRect first re-evaluates the binding whenever the
            // picture's placement or the frame size changes.
            captureRect: {
                videoOutput.contentRect;
                videoOutput.sourceRect;
                return videoOutput.mapRectToSource(videoOutput.mapNormalizedRectToItem(Qt.rect(0, 0, 1, 1)));
            }
        }

        // Only a guide for the user: codes are decoded anywhere in the frame.
        Rectangle {
            id: captureZone
            color: "transparent"
            width: parent.width / 2 + border.width
            height: parent.height / 2 + border.width
            anchors.centerIn: parent
            border.width: 2
            border.color: "red"
        }
    }

    ToolBar {
        id: myTolbar
        height: Math.max(50, parent.height * 0.07)
        visible: true
        opacity: 1
        anchors.top: parent.top
        style: ToolBarStyle {
            padding {
                left: 8
                right: 8
                top: 3
                bottom: 3
            }
            background: Rectangle {
                color: "#55FFFFFF"
            }
        }

        RowLayout {
            anchors.fill: parent

            // Only tells the page; the page decides whether to stop the camera.
            // The row places its items itself, so the button is centred
            // through the layout rather than by anchors.
            ToolButton {
                width: height
                height: parent.height
                Layout.alignment: Qt.AlignVCenter
                activeFocusOnPress: true
                onClicked: cameraManager.cameraClose()

                Image {
                    source: "images/arrow_back.png"
                    anchors.fill: parent
                    anchors.margins: 4
                }
            }

            Text {
                id: cameraText
                text: ""
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                fontSizeMode: Text.Fit
                elide: Label.ElideRight
                minimumPointSize: 10
                Layout.fillHeight: true
                Layout.fillWidth: true
            }
        }
    }

    Component.onCompleted: {
        cameraManager.initialize(camera, qzxingFilter.decoder)
        cameraManager.textChanged.connect(updateText)
        cameraManager.initializationDone()
    }
}
