// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the requests to end that a desktop session and a terminal send
// (SIGTERM at logout or from a service manager, SIGINT and SIGHUP from a
// terminal) into an orderly quit of the event loop: the single-instance
// lock and socket are released, temporary copies removed and the log
// closed, instead of the process dying where it stands.
//
// A second request while the quit runs, or a quit that has not ended
// within kGraceSeconds, ends the process at once by that signal's default
// action, so a stuck quit never keeps a session from ending.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    static constexpr unsigned kGraceSeconds = 10;

    // Installs the handlers for the process (one instance at a time).
    // Without them (the pipe cannot be made) the signals keep their
    // default action and isActive() is false.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    // On the object's thread, once per request to end; `signalNumber` is
    // the signal received. Connect it to the application's quit.
    void terminationRequested(int signalNumber);

private:
    void readSignals();

    QSocketNotifier* m_notifier = nullptr;
};
