// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QVector>

// The command table of the page client: the bridge's published commands
// (names, argument names and types, read from its meta-object) joined with
// the event catalogue (which event answers each command with success or
// failure, which report progress, and the fields of every event). The
// build generates daveri.js, daveri.d.ts and commands.json from it, so a
// command published without a catalogue entry fails the build.
class CommandCatalogue
{
public:
    struct Argument {
        QString name;
        QString qtType;
    };
    struct Command {
        QString name;
        bool takesUuid = false;     // the first argument is the caller's uuid
        QVector<Argument> arguments; // after the uuid
    };

    // The commands a web channel publishes for this meta-object: its own
    // public invokable methods and public slots, in declaration order.
    static QVector<Command> publishedCommands(const QMetaObject& meta);

    // Reads the catalogue file. False with errors() on a file that cannot be
    // read or parsed.
    bool loadCatalogue(const QString& path);
    bool loadCatalogue(const QJsonObject& catalogue);

    // Joins the published commands with the catalogue. False with errors()
    // when a published command has no catalogue entry, or an entry names an
    // event the catalogue does not describe.
    bool build(const QMetaObject& meta);

    QStringList errors() const { return m_errors; }
    // Prints every error on stderr as "<catalogue file>: error: <error>",
    // the form build logs point at.
    void printErrors(const QString& cataloguePath) const;
    // Writes a generated file whole; false, said on stderr, when it cannot.
    static bool writeFile(const QString& path, const QByteArray& bytes);

    // One object per published command: name, uuid, args [{name, type}],
    // done, fail, progress, events, answer ("event" or "none").
    QJsonArray table() const;
    // The client: the template with @DAVERI_COMMANDS@ replaced by the table
    // in the form the client reads.
    QString javaScript(const QString& templateText) const;
    // Type declarations of the client, the commands and all events.
    QString typeScript() const;

    // The C++ header of the events and the shell's error codes, for the
    // shell's own code: PageEvent::<name> for every event, ShellCode::<name>
    // for every code. False with errors() when a code names an event the
    // catalogue does not describe, or a name is no C++ identifier.
    bool pageEventsHeader(QString* header);

    // TypeScript type of a command argument of this Qt type.
    static QString typeScriptType(const QString& qtType);

private:
    // Adds an error for every code whose name or events are wrong.
    void checkCodes();

    QJsonObject m_catalogue;
    QJsonArray m_table;
    QStringList m_errors;
};
