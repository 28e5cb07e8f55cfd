// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QSqlDatabase>
#include <QString>

#include <memory>

// One SQLite connection per thread to the same file.
//
// Qt allows a QSqlDatabase only on the thread that opened it, so every thread
// that asks gets a connection of its own, opened on first use with a busy
// timeout (a writer on one thread then waits for a writer on another instead
// of failing). Connections are named per registry, thread and generation.
// open() and retire() start a new generation: a connection of an earlier one
// is dropped by its own thread on that thread's next use, or when the thread
// ends. All members may be called from any thread.
class ConnectionRegistry
{
public:
    explicit ConnectionRegistry(int busyTimeoutMs);
    // Drops every connection; no thread may use one any more.
    ~ConnectionRegistry();

    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Connections from now on go to `path`; those of earlier opens are no
    // longer handed out.
    void open(const QString& path);
    // No connection is handed out until the next open().
    void close();
    bool isOpen() const;
    QString path() const;
    // Connections of earlier generations are no longer handed out, e.g.
    // after the file they lead to was moved.
    void retire();

    enum class Failure { None, NotOpen, CannotOpen };
    // The calling thread's connection, opened if needed. Invalid when the
    // registry is not open or the file cannot be opened: `failure` says
    // which, and `openError` holds the database's message for the latter.
    QSqlDatabase connection(Failure* failure, QString* openError);
    // Drops the calling thread's connection.
    void dropCurrentThread();
    // Drops every thread's connection. Only while no other thread uses one.
    void dropAll();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
