// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAudioRecorder>
#include <QElapsedTimer>
#include <QMediaRecorder>
#include <QMultimedia>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include "CaptureSource.h"
#include "ServiceOperation.h"

class PageEventSink;

// Audio recording for the page. The recorder does not exist until the page
// initialises the "AudioRecorder" plugin; from then on it lives as long as
// this family, except that a recorder that reported an error is replaced by
// an equal new one before its next use (replaceBrokenBackend). Commands and the recorder's
// notifications run on the interface thread.
//
// The recording context lives on the recorder as dynamic properties: "uuid"
// (the recordAudio whose recording is current; cleared when it ends or
// fails) and "lastState" (the state seen at the previous state change).
//
// Before initialisation every command answers once, without a recorder:
// recordAudio, setAudioRecordSettings and setAudioRecordStatus with their
// error events; audioRecordSettings and audioRecordStatus with their Done
// events describing "nothing available" (no inputs, codecs or containers,
// isAvailable false; state stopped, status 0 = unavailable).
class RecorderCommands : public QObject
{
    Q_OBJECT
public:
    RecorderCommands(PageEventSink& events, QObject* parent);
    ~RecorderCommands() override;

    // The "AudioRecorder" branch of initializePlugin: creates the recorder
    // once; a second call answers "initializePluginFail" with code 608.
    void initializePlugin(QString uuid);

    void recordAudio(QString uuid, QString url);
    void audioRecordSettings(QString uuid);
    void setAudioRecordSettings(QString uuid, QVariantMap settings);
    void audioRecordStatus(QString uuid);
    void setAudioRecordStatus(QString uuid, QVariantMap status);

    // Null before initialisation.
    QAudioRecorder* recorder() const { return m_recorder; }

    // The encoder quality of a quality name (letter case ignored); a name
    // outside the table selects high quality and logs a warning.
    static QMultimedia::EncodingQuality qualityFromName(const QString& name);

private slots:
    void _audioRecorderDurationChanged(qlonglong duration);
    void _audioRecorderVolumeChanged(double volume);
    void _audioRecorderMutedChanged(bool muted);
    void _audioRecorderStateChanged(QMediaRecorder::State state);
    void _audioRecorderStatusChanged(QMediaRecorder::Status status);
    void _audioRecorderAudioInputChanged(QString input);
    void _audioRecorderAvailableAudioInputsChanged();
    void _audioRecorderAvailabilityChanged(bool available);
    void _audioRecorderError(QMediaRecorder::Error error);

private:
    void connectRecorder();
    void startRecording(const QString& uuid, const QString& url);
    void startPendingRecording();
    // "recordAudioError" for a recording that never started.
    void emitNotStarted(const QString& uuid, const QString& url);
    // Stops the recorder; a paused one is resumed first, without telling
    // the page, since stopping it from paused can hold the interface thread.
    // One whose input has gone quiet, or whose source cannot be woken (see
    // wakeSilentSource), is set aside instead; with mayReplace false (the
    // family is going away) it is only let go.
    void stopRecorder(bool mayReplace = true);
    // Starts (or pauses) the recorder, catching the sound source of the
    // pipeline it builds when it was stopped.
    void startRecorder(QMediaRecorder::State state);
    // Readies the current recording for a stop that goes through at once. A
    // recording whose input has not delivered yet holds the lock the stop
    // needs until the first sound arrives, which may be never (a device the
    // sound server keeps suspended): its source is paused, which wakes it.
    // A source of a sound server that hangs does not pause in time; the
    // pause returned is then not done yet and goes on in the background.
    CaptureSource::Pause wakeSilentSource();
    // Whether the current recording's input has delivered sound (or its
    // source is unknown, and it is taken to have).
    bool hasDelivered() const;
    // The recorder, after replacing a back end that reported an error.
    QAudioRecorder* usableRecorder();
    // Qt's GStreamer capture session keeps a pointer to the volume element
    // of a pipeline it failed to build (an encoder it could not create, for
    // example) and sets volume and mute through it later: a crash. After any
    // recorder error the recorder is therefore replaced by a new one with
    // the same input, container, encoder settings, volume, mute, output
    // location and recording context, before the next command touches it.
    void replaceBrokenBackend();
    // A new recorder with the input, container, encoder settings, volume,
    // mute and output location of `model`, carrying the recording context.
    QAudioRecorder* takeOverFrom(QAudioRecorder* model);
    // Whether a recording's input has delivered nothing for a while. The back
    // end ends a recording with an end-of-stream event that waits until the
    // input delivers: an input that stopped (a sound server that hangs, a
    // stream it dropped) would hold the interface thread until it recovers,
    // perhaps for ever.
    bool inputHasGoneQuiet() const;
    // Instead of stopping a recording whose input has gone quiet, the
    // recorder is set aside and replaced; the recording ends with
    // "recordAudioError". The set-aside recorder is stopped and freed once
    // its input delivers again, and is otherwise left alone. One whose source
    // is still pausing (`pausing` not done) is stopped once that pause is.
    void setAsideQuietRecorder(qint64 quietMs, const CaptureSource::Pause& pausing = {});
    // Whether the selected input is one the recorder lists. Without one the
    // back end would record from a stand-in source of random data.
    bool hasUsableInput() const;
    // Containers whose muxer crashes the program on a recording that ends
    // before any sound arrived; the page cannot select them, and the back
    // end's own choice is steered away from them before a recording starts.
    static bool isUnsafeContainer(const QString& container);
    void avoidUnsafeContainer();
    QString noInputMessage() const;
    // Both stop at the first key the recorder does not take over and name it
    // in refusedKey.
    bool applySettings(const QVariantMap& settings, QString* refusedKey = nullptr);
    bool applyStatus(const QVariantMap& status, QString* refusedKey = nullptr);
    // The failure answer of a set… command, with its reason.
    QVariantMap refusal(const QString& uuid, bool usable, const QString& refusedKey, const QVariantMap& values) const;
    void emitSettingsChanged(const QString& field, const QVariant& value);

    PageEventSink& m_events;
    // The current recording ("uuid" and "lastState" on the recorder).
    ServiceOperation m_recording;
    QAudioRecorder* m_recorder = nullptr;
    // The sound source of the current recorder's pipeline.
    CaptureSource m_source;
    bool m_backendBroken = false;
    bool m_resumingToStop = false;
    // Since the current recorder last reported sound (or started recording).
    QElapsedTimer m_sinceSound;
    qint64 m_soundUpTo = -1; // the longest duration reported since then
    // A recordAudio that waits for the recording before to be finished.
    QString m_pendingUuid;
    QString m_pendingUrl;
    QTimer m_pendingTimer;
};
