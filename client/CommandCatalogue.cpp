// SPDX-License-Identifier: Apache-2.0
#include "CommandCatalogue.h"

#include <QFile>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QRegularExpression>

#include <cstdio>

namespace {

// The whole name must match. For example, "dbSqlFail" and "_x1" pass, while "2fail", "db-sql" and
// "" fail. Event and code names go through this check because pageEventsHeader writes them out as
// C++ names.
bool isIdentifier(const QString& name)
{
    // As a function-local static, the expression is compiled once, on first use, and shared by
    // every later call.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return identifier.match(name).hasMatch();
}

} // namespace

// Each command comes from one meta-method, in meta-object order. A leading uuid is moved into
// takesUuid, and the remaining parameters become arguments with their names and their type names
// as moc spells them.
QVector<CommandCatalogue::Command> CommandCatalogue::publishedCommands(const QMetaObject& meta)
{
    QVector<Command> commands;
    // Starting at methodOffset skips the methods inherited from base classes, so QObject's own
    // slots are not treated as commands.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.access() != QMetaMethod::Public)
            continue;
        // This keeps public invokable methods and public slots; signals and constructors are
        // dropped.
        if (method.methodType() != QMetaMethod::Method && method.methodType() != QMetaMethod::Slot)
            continue;
        Command command;
        command.name = QString::fromLatin1(method.name());
        // If a name is missing or empty, the argument is called "arg" plus its position in the
        // full signature. For example, an unnamed third parameter after a uuid becomes "arg2", not
        // "arg1".
        const QList<QByteArray> names = method.parameterNames();
        const QList<QByteArray> types = method.parameterTypes();
        for (int k = 0; k < types.size(); ++k) {
            const QString name = QString::fromLatin1(names.value(k));
            const QString type = QString::fromLatin1(types.at(k));
            // A uuid is recognised only in first position, and only when it is named exactly
            // "uuid" and typed QString. Anywhere else, it stays an ordinary argument.
            if (k == 0 && name == QLatin1String("uuid") && type == QLatin1String("QString")) {
                command.takesUuid = true;
                continue;
            }
            command.arguments.append({name.isEmpty() ? QStringLiteral("arg%1").arg(k) : name, type});
        }
        commands.append(command);
    }
    return commands;
}

bool CommandCatalogue::loadCatalogue(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The error is kept in m_errors so that printErrors can report it. The catalogue stays
        // unchanged.
        m_errors << QStringLiteral("%1: cannot be read").arg(path);
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Only a top-level object is accepted. A well-formed top-level array fails here too.
    if (!doc.isObject()) {
        m_errors << QStringLiteral("%1: not a JSON object (%2 at offset %3)")
                        .arg(path, error.errorString()).arg(error.offset);
        return false;
    }
    return loadCatalogue(doc.object());
}

// The object is stored without any checks and the call always succeeds. Its contents are checked
// later, by build and pageEventsHeader.
bool CommandCatalogue::loadCatalogue(const QJsonObject& catalogue)
{
    m_catalogue = catalogue;
    return true;
}

bool CommandCatalogue::build(const QMetaObject& meta)
{
    // The table is rebuilt from scratch on every call, but m_errors is not cleared. Errors from
    // loadCatalogue or an earlier build therefore still make this call return false.
    m_table = QJsonArray();
    const QJsonObject entries = m_catalogue.value(QStringLiteral("commands")).toObject();
    const QJsonObject events = m_catalogue.value(QStringLiteral("events")).toObject();
    const QJsonObject argumentTypes = m_catalogue.value(QStringLiteral("arguments")).toObject();
    // A missing event only adds an error; the command's row is still built and kept.
    auto requireEvent = [&](const QString& command, const QString& event) {
        if (!events.contains(event))
            m_errors << QStringLiteral("command %1: event \"%2\" is not in the catalogue").arg(command, event);
    };

    // Overloads share one name in the meta-object. The first one is kept, and every later one adds
    // an error and gets no row. Methods with default arguments also produce extra meta-method
    // entries under the same name, which land here as well.
    QStringList seen;
    for (const Command& command : publishedCommands(meta)) {
        if (seen.contains(command.name)) {
            m_errors << QStringLiteral("command %1 is published twice (overloads cannot be told apart by the page)")
                            .arg(command.name);
            continue;
        }
        seen << command.name;
        // A published command with no catalogue entry gets no row. Its error alone makes build
        // return false.
        if (!entries.contains(command.name)) {
            m_errors << QStringLiteral("command %1 is published by the bridge but has no entry in the event catalogue")
                            .arg(command.name);
            continue;
        }
        const QJsonObject entry = entries.value(command.name).toObject();
        // A missing or non-string "answer" counts as "event". For example, an empty entry {} for a
        // command without a uuid produces two errors: one for the missing "done" and one for the
        // missing uuid.
        const QString answer = entry.value(QStringLiteral("answer")).toString(QStringLiteral("event"));
        const QString done = entry.value(QStringLiteral("done")).toString();
        const QString fail = entry.value(QStringLiteral("fail")).toString();
        if (answer == QLatin1String("event") && done.isEmpty())
            m_errors << QStringLiteral("command %1: no \"done\" event").arg(command.name);
        // An answer event is matched to its call by uuid, so a command without one can only use
        // "answer": "none".
        if (answer == QLatin1String("event") && !command.takesUuid)
            m_errors << QStringLiteral("command %1 takes no uuid, so its answer cannot be matched; mark it \"answer\": \"none\"")
                            .arg(command.name);
        if (!done.isEmpty())
            requireEvent(command.name, done);
        if (!fail.isEmpty())
            requireEvent(command.name, fail);

        // Every name in "progress" and "events" must be a key of the catalogue's "events". These
        // arrays are copied into the row exactly as they are written.
        QJsonArray progress = entry.value(QStringLiteral("progress")).toArray();
        QJsonArray related = entry.value(QStringLiteral("events")).toArray();
        for (const QJsonValue& v : progress)
            requireEvent(command.name, v.toString());
        for (const QJsonValue& v : related)
            requireEvent(command.name, v.toString());

        // The catalogue's "arguments" maps a command name to argument names, each with its own
        // TypeScript type. A refinement given as a string replaces the default from
        // typeScriptType. For example, a QVariantList argument defaults to "unknown[]" unless the
        // refinement names a more precise type.
        const QJsonObject refinements = argumentTypes.value(command.name).toObject();
        QJsonArray args;
        for (const Argument& argument : command.arguments) {
            QJsonObject a;
            a.insert(QStringLiteral("name"), argument.name);
            a.insert(QStringLiteral("type"), argument.qtType);
            a.insert(QStringLiteral("ts"), refinements.value(argument.name).toString(typeScriptType(argument.qtType)));
            args.append(a);
        }
        QJsonObject row;
        row.insert(QStringLiteral("name"), command.name);
        row.insert(QStringLiteral("uuid"), command.takesUuid);
        row.insert(QStringLiteral("args"), args);
        row.insert(QStringLiteral("answer"), answer);
        row.insert(QStringLiteral("done"), done);
        row.insert(QStringLiteral("fail"), fail);
        row.insert(QStringLiteral("progress"), progress);
        row.insert(QStringLiteral("events"), related);
        // doneType is copied only when it is present, so typeScript can tell an explicit type from
        // the default based on the done event.
        if (entry.contains(QStringLiteral("doneType")))
            row.insert(QStringLiteral("doneType"), entry.value(QStringLiteral("doneType")));
        m_table.append(row);
    }
    // Notifications are checked after all commands, whether or not a command failed.
    for (const QJsonValue& v : m_catalogue.value(QStringLiteral("notifications")).toArray()) {
        if (!events.contains(v.toString()))
            m_errors << QStringLiteral("notification \"%1\" is not in the catalogue's events").arg(v.toString());
    }
    // Code errors also fail build, so one run reports every problem in the catalogue.
    checkCodes();
    return m_errors.isEmpty();
}

// Each code's key must parse as an int, and its name must be an identifier. The two checks share
// one message. For example, key "x" or a name "bad name" each give one error. Every event a code
// lists must exist.
void CommandCatalogue::checkCodes()
{
    const QJsonObject events = m_catalogue.value(QStringLiteral("events")).toObject();
    const QJsonObject codes = m_catalogue.value(QStringLiteral("codes")).toObject();
    for (auto it = codes.begin(); it != codes.end(); ++it) {
        const QJsonObject code = it.value().toObject();
        bool numeric = false;
        it.key().toInt(&numeric);
        const QString name = code.value(QStringLiteral("name")).toString();
        if (!numeric || !isIdentifier(name))
            m_errors << QStringLiteral("code %1: needs a number and a name (\"%2\")").arg(it.key(), name);
        for (const QJsonValue& v : code.value(QStringLiteral("events")).toArray()) {
            if (!events.contains(v.toString()))
                m_errors << QStringLiteral("code %1: event \"%2\" is not in the catalogue").arg(it.key(), v.toString());
        }
    }
}

// Only the catalogue is read; build and the meta-object are not needed. The header is written only
// on success and stays untouched on failure.
bool CommandCatalogue::pageEventsHeader(QString* header)
{
    checkCodes();
    const QJsonObject events = m_catalogue.value(QStringLiteral("events")).toObject();
    for (auto it = events.begin(); it != events.end(); ++it) {
        if (!isIdentifier(it.key()))
            m_errors << QStringLiteral("event \"%1\" is no C++ identifier").arg(it.key());
    }
    if (!m_errors.isEmpty())
        return false;

    QString out;
    out += QStringLiteral(
        "// Generated at build time from client/catalogue.json: the name of every page\n"
        "// event and the shell's own error codes. A name the catalogue does not\n"
        "// describe is not declared here, so code that sends it does not compile.\n"
        "#pragma once\n\n"
        "#include <QString>\n\n"
        "namespace PageEvent {\n");
    // Each event becomes a constant whose value is its own name. For example, key
    // archiveUnzipFinish yields PageEvent::archiveUnzipFinish holding "archiveUnzipFinish". The
    // order follows QJsonObject's key order.
    for (auto it = events.begin(); it != events.end(); ++it)
        out += QStringLiteral("inline const QString %1 = QStringLiteral(\"%1\");\n").arg(it.key());
    out += QStringLiteral("} // namespace PageEvent\n\nnamespace ShellCode {\n");
    const QJsonObject codes = m_catalogue.value(QStringLiteral("codes")).toObject();
    for (auto it = codes.begin(); it != codes.end(); ++it) {
        const QJsonObject code = it.value().toObject();
        QStringList carriedBy;
        for (const QJsonValue& v : code.value(QStringLiteral("events")).toArray())
            carriedBy << v.toString();
        // The multi-argument arg fills all four places in one pass, so a "%" inside the meaning
        // text is not read as a placeholder. The key is written out as it appears once toInt has
        // accepted it. For example, key "7" with name N gives "constexpr int N = 7;".
        out += QStringLiteral("// %1 (%2)\nconstexpr int %3 = %4;\n")
                   .arg(code.value(QStringLiteral("meaning")).toString(), carriedBy.join(QStringLiteral(", ")),
                        code.value(QStringLiteral("name")).toString(), it.key());
    }
    out += QStringLiteral("} // namespace ShellCode\n");
    *header = out;
    return true;
}

void CommandCatalogue::printErrors(const QString& cataloguePath) const
{
    // Each error goes on its own line, prefixed with the catalogue path the caller passes in.
    for (const QString& error : m_errors)
        std::fprintf(stderr, "%s: error: %s\n", qUtf8Printable(cataloguePath), qUtf8Printable(error));
}

bool CommandCatalogue::writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure as well. In that case the file may be left partly written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(path));
        return false;
    }
    return true;
}

QJsonArray CommandCatalogue::table() const
{
    return m_table;
}

// Each argument keeps only its name, and the rows' "events" and "doneType" are left out. Every
// occurrence of each placeholder is replaced, and if a placeholder is absent the template comes
// back unchanged.
QString CommandCatalogue::javaScript(const QString& templateText) const
{
    // The client's form: command name -> {uuid, args (names), answer, done,
    // fail, progress}.
    QJsonObject commands;
    for (const QJsonValue& v : m_table) {
        const QJsonObject row = v.toObject();
        QJsonArray names;
        for (const QJsonValue& a : row.value(QStringLiteral("args")).toArray())
            names.append(a.toObject().value(QStringLiteral("name")));
        QJsonObject entry;
        entry.insert(QStringLiteral("uuid"), row.value(QStringLiteral("uuid")));
        entry.insert(QStringLiteral("args"), names);
        entry.insert(QStringLiteral("answer"), row.value(QStringLiteral("answer")));
        entry.insert(QStringLiteral("done"), row.value(QStringLiteral("done")));
        entry.insert(QStringLiteral("fail"), row.value(QStringLiteral("fail")));
        entry.insert(QStringLiteral("progress"), row.value(QStringLiteral("progress")));
        commands.insert(row.value(QStringLiteral("name")).toString(), entry);
    }
    // Notifications come straight from the catalogue rather than from the table.
    QJsonArray notifications = m_catalogue.value(QStringLiteral("notifications")).toArray();
    QString text = templateText;
    text.replace(QStringLiteral("@DAVERI_COMMANDS@"),
                 QString::fromUtf8(QJsonDocument(commands).toJson(QJsonDocument::Indented)).trimmed());
    text.replace(QStringLiteral("@DAVERI_NOTIFICATIONS@"),
                 QString::fromUtf8(QJsonDocument(notifications).toJson(QJsonDocument::Compact)));
    return text;
}

// Matching is exact on moc's spelling of the type. Any other type, such as QJsonObject or a const
// reference spelled differently, maps to "unknown".
QString CommandCatalogue::typeScriptType(const QString& qtType)
{
    if (qtType == QLatin1String("QString") || qtType == QLatin1String("QUrl"))
        return QStringLiteral("string");
    if (qtType == QLatin1String("int") || qtType == QLatin1String("double") || qtType == QLatin1String("qint64")
        || qtType == QLatin1String("qlonglong") || qtType == QLatin1String("uint")
        || qtType == QLatin1String("Qt::ApplicationState"))
        return QStringLiteral("number");
    if (qtType == QLatin1String("bool"))
        return QStringLiteral("boolean");
    if (qtType == QLatin1String("QStringList"))
        return QStringLiteral("string[]");
    if (qtType == QLatin1String("QVariantList"))
        return QStringLiteral("unknown[]");
    if (qtType == QLatin1String("QVariantMap"))
        return QStringLiteral("Record<string, unknown>");
    return QStringLiteral("unknown");
}

// The catalogue's "types" and "events" values are inserted word for word as TypeScript type text
// and are not checked here. Commands come from m_table, so build must run first or the
// DaveriCommands interface is empty.
QString CommandCatalogue::typeScript() const
{
    QString out;
    out += QStringLiteral(
        "// Types of daveri.js, the page client of the Daveri shell. Generated at build\n"
        "// time from the shell's published commands and its event catalogue.\n"
        "// Use with: /// <reference path=\"daveri.d.ts\" />\n\n");

    const QJsonObject types = m_catalogue.value(QStringLiteral("types")).toObject();
    for (auto it = types.begin(); it != types.end(); ++it)
        out += QStringLiteral("type %1 = %2;\n").arg(it.key(), it.value().toString());

    out += QStringLiteral("\n/** Every page event by name, with the fields of its data. */\ninterface DaveriEvents {\n");
    const QJsonObject events = m_catalogue.value(QStringLiteral("events")).toObject();
    for (auto it = events.begin(); it != events.end(); ++it)
        out += QStringLiteral("    \"%1\": %2;\n").arg(it.key(), it.value().toString());
    out += QStringLiteral("}\n\n");

    QStringList notifications;
    for (const QJsonValue& v : m_catalogue.value(QStringLiteral("notifications")).toArray())
        notifications << QStringLiteral("\"%1\"").arg(v.toString());
    // With no notifications the type is "never", so the alias stays valid TypeScript.
    out += QStringLiteral("/** Events the shell sends without a request. */\ntype DaveriNotification = %1;\n\n")
               .arg(notifications.isEmpty() ? QStringLiteral("never") : notifications.join(QStringLiteral(" | ")));

    out += QStringLiteral(
        "/** Every published command: its arguments after the uuid, the data it resolves with,\n"
        " *  and the data of its progress events. */\ninterface DaveriCommands {\n");
    for (const QJsonValue& v : m_table) {
        const QJsonObject row = v.toObject();
        QStringList args;
        // The uuid is not listed because publishedCommands has already removed it; the client
        // supplies its own.
        for (const QJsonValue& a : row.value(QStringLiteral("args")).toArray()) {
            const QJsonObject arg = a.toObject();
            args << QStringLiteral("%1: %2").arg(arg.value(QStringLiteral("name")).toString(),
                                                 arg.value(QStringLiteral("ts")).toString());
        }
        // A command with "answer" other than "event" resolves with void. Otherwise an explicit
        // doneType is used as written, or else the done event's data type. For example, a done
        // event E gives DaveriEvents["E"].
        QString done = QStringLiteral("void");
        if (row.value(QStringLiteral("answer")).toString() == QLatin1String("event")) {
            done = row.contains(QStringLiteral("doneType"))
                ? row.value(QStringLiteral("doneType")).toString()
                : QStringLiteral("DaveriEvents[\"%1\"]").arg(row.value(QStringLiteral("done")).toString());
        }
        // For example, progress events P and Q give DaveriEvents["P"] | DaveriEvents["Q"]. With
        // none, the type is never.
        QStringList progress;
        for (const QJsonValue& p : row.value(QStringLiteral("progress")).toArray())
            progress << QStringLiteral("DaveriEvents[\"%1\"]").arg(p.toString());
        out += QStringLiteral("    %1: { args: [%2]; done: %3; progress: %4 };\n")
                   .arg(row.value(QStringLiteral("name")).toString(), args.join(QStringLiteral(", ")), done,
                        progress.isEmpty() ? QStringLiteral("never") : progress.join(QStringLiteral(" | ")));
    }
    out += QStringLiteral("}\n\n");

    // DaveriArgs accepts the command's arguments either alone or followed by one options object,
    // whose onProgress is typed with that command's progress union.
    out += QStringLiteral(
        "interface DaveriCallOptions<P> {\n"
        "    /** Called with each progress event of this call (downloads, extraction, playback, recording). */\n"
        "    onProgress?: (data: P, event: string) => void;\n"
        "    /** Rejects after this many milliseconds without an answer. */\n"
        "    timeout?: number;\n"
        "}\n\n"
        "/** The rejection of a call answered by its failure event. */\n"
        "interface DaveriError extends Error {\n"
        "    /** The failure event's name, e.g. \"dbSqlFail\". */\n"
        "    event: string;\n"
        "    /** Its \"code\", when it carries one. */\n"
        "    code?: number;\n"
        "    data: Record<string, unknown>;\n"
        "}\n\n"
        "type DaveriArgs<K extends keyof DaveriCommands> =\n"
        "    DaveriCommands[K][\"args\"] | [...DaveriCommands[K][\"args\"], DaveriCallOptions<DaveriCommands[K][\"progress\"]>];\n\n"
        "interface DaveriClient {\n"
        "    /** The web channel object \"shellInterface\", once connected. */\n"
        "    readonly ready: Promise<any>;\n"
        "    /** Sends a command with a fresh uuid; resolves with its success event's data,\n"
        "     *  rejects with a DaveriError on its failure event. */\n"
        "    call<K extends keyof DaveriCommands>(command: K, ...args: DaveriArgs<K>): Promise<DaveriCommands[K][\"done\"]>;\n"
        "    /** Listens to an event (notifications and answers alike); returns a function that stops listening. */\n"
        "    on<E extends keyof DaveriEvents>(event: E, listener: (data: DaveriEvents[E], event: E) => void): () => void;\n"
        "    /** Listens to every event. */\n"
        "    on(event: \"*\", listener: (data: Record<string, unknown>, event: keyof DaveriEvents) => void): () => void;\n"
        "    /** A new random uuid, for the low-level calls on shellInterface. */\n"
        "    newUuid(): string;\n"
        "    /** The link an \"applicationEvent\" reports, exactly as it was opened\n"
        "     *  (its url is the link's local-file URL: \"file:birds://a%3Fb\" gives \"birds://a?b\"). */\n"
        "    openedLink(event: DaveriEvents[\"applicationEvent\"] | string): string;\n"
        "}\n\n"
        "declare const daveri: DaveriClient;\n");
    return out;
}
