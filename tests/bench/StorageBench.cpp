// SPDX-License-Identifier: Apache-2.0
// Key-value store benchmark: saveDBItems of 10,000 items, loadDBItems of the
// 10,000 keys and getDBKeys over them, each against the sqlite3 command line
// doing the same inserts (one transaction) and selects on the same stored
// keys and cipher texts. Prints the median of several rounds and the ratios.
//
//   build/tests/bench/bench-storage [rounds]
#include "Storage.h"
#include "ValueCipher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int ItemCount = 10000;

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

QString quoted(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// Runs the sqlite3 command line on `file` with `script` as its input and
// returns the wall time in milliseconds (process start included), or -1.
// Started with posix_spawn, which shares this process's memory until the
// command line is loaded (vfork): a fork would mark every page of this
// process copy-on-write, and the store's next writes to them would pay page
// faults that the program, which starts no processes around its saves, never
// pays.
double runCli(const QString& file, const QString& scriptPath, const QString& outputPath, int* outputLines)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray input = QFile::encodeName(scriptPath);
    const QByteArray output = QFile::encodeName(outputPath);
    posix_spawn_file_actions_addopen(&actions, 0, input.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QByteArray database = QFile::encodeName(file);
    char program[] = "sqlite3";
    char* const arguments[] = {program, database.data(), nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sqlite3 failed (spawn %d, status %d)\n", spawned, status);
        return -1;
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (outputLines) {
        QFile lines(outputPath);
        lines.open(QIODevice::ReadOnly);
        *outputLines = lines.readAll().count('\n');
    }
    return ms;
}

void writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
}

// The items of one save, made afresh as the program decodes them from the
// page's message for every command. Each round makes its own: a map kept
// across rounds would have its pages shared with the command line's
// processes that the program starts (copy on write), and the store's first
// writes to them (reference counts) would cost page faults that a save in
// the program never pays.
QVariantMap makeItems(QStringList* keys = nullptr)
{
    QVariantMap items;
    for (int i = 0; i < ItemCount; ++i) {
        const QString key = QStringLiteral("lesson-%1/answer").arg(i, 5, 10, QLatin1Char('0'));
        items.insert(key, QStringLiteral("the learner's answer number %1, with some text around it").arg(i));
        if (keys)
            keys->append(key);
    }
    return items;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;

    QStringList keys;
    const QVariantMap items = makeItems(&keys);

    // What the store writes, for the command line's statements.
    const ValueCipher cipher(ValueCipher::storeKey());
    QString insertScript = QStringLiteral(
        "BEGIN;\ncreate table if not exists stored_values(key text primary key, value text);\n");
    QStringList storedKeys;
    for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
        const QString key = Storage::shiftKey(it.key());
        storedKeys.append(quoted(key));
        insertScript += QStringLiteral("replace into stored_values (key, value) values (%1, %2);\n")
                            .arg(quoted(key), quoted(cipher.encryptText(it.value().toString())));
    }
    insertScript += QStringLiteral("COMMIT;\n");
    const QString insertPath = dir.filePath(QStringLiteral("insert.sql"));
    const QString selectPath = dir.filePath(QStringLiteral("select.sql"));
    const QString likePath = dir.filePath(QStringLiteral("like.sql"));
    const QString outputPath = dir.filePath(QStringLiteral("output.txt"));
    writeFile(insertPath, insertScript);
    writeFile(selectPath, QStringLiteral("select key, value from stored_values where key IN (%1);\n")
                              .arg(storedKeys.join(QLatin1String(", "))));
    writeFile(likePath, QStringLiteral("select key from stored_values where key LIKE %1;\n")
                            .arg(quoted(QLatin1Char('%') + Storage::shiftKey(QStringLiteral("lesson-")) + QLatin1Char('%'))));

    QVector<double> save, load, list, cliSave, cliLoad, cliList, encipher, compressEach;
    for (int round = 0; round < rounds; ++round) {
        const QString storeFile = dir.filePath(QStringLiteral("store-%1").arg(round));
        const QString cliFile = dir.filePath(QStringLiteral("cli-%1").arg(round));

        Storage storage;
        if (!storage.open(storeFile))
            return 1;
        QString lastName;
        int answered = 0;
        QObject::connect(&storage, &Storage::invokeJSCall, &storage,
                         [&](const QString& name, const QVariantMap& data) {
                             lastName = name;
                             const QVariant payload = data.value(QStringLiteral("data"));
                             answered = payload.type() == QVariant::Map ? payload.toMap().size()
                                                                        : payload.toStringList().size();
                         },
                         Qt::DirectConnection);

        const QVariantMap roundItems = makeItems();
        QElapsedTimer timer;
        timer.start();
        storage.startSaveDBItems(QStringLiteral("save"), roundItems).waitForFinished();
        save.append(timer.nsecsElapsed() / 1e6);
        if (lastName != QLatin1String("saveDBItemsDone"))
            return 2;

        timer.start();
        storage.startLoadDBItems(QStringLiteral("load"), keys).waitForFinished();
        load.append(timer.nsecsElapsed() / 1e6);
        if (answered != ItemCount)
            return 3;

        timer.start();
        storage.startGetDBKeys(QStringLiteral("keys"), QStringLiteral("lesson-")).waitForFinished();
        list.append(timer.nsecsElapsed() / 1e6);
        if (answered != ItemCount)
            return 4;

        // The share of saveDBItems that is enciphering, which the command line
        // does not do (its statements carry the finished cipher texts).
        timer.start();
        for (auto it = items.constBegin(); it != items.constEnd(); ++it)
            cipher.encryptText(it.value().toString());
        encipher.append(timer.nsecsElapsed() / 1e6);
        // What enciphering cost when every value went through qCompress at
        // level 9 (one zlib set-up per value) to learn whether it shrinks.
        timer.start();
        int shrunk = 0;
        for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
            const QByteArray plain = it.value().toString().toUtf8();
            shrunk += qCompress(plain, 9).size() < plain.size() ? 1 : 0;
        }
        compressEach.append(timer.nsecsElapsed() / 1e6);
        if (shrunk < 0)
            return 7;

        int lines = 0;
        cliSave.append(runCli(cliFile, insertPath, outputPath, nullptr));
        cliLoad.append(runCli(cliFile, selectPath, outputPath, &lines));
        if (lines != ItemCount)
            return 5;
        cliList.append(runCli(cliFile, likePath, outputPath, &lines));
        if (lines != ItemCount)
            return 6;
    }

    std::printf("%d items, median of %d rounds (ms)      store   sqlite3   ratio\n", ItemCount, rounds);
    const auto line = [](const char* what, double ours, double theirs) {
        std::printf("%-42s %8.1f %9.1f %7.2f\n", what, ours, theirs, ours / theirs);
    };
    line("saveDBItems vs inserts in one transaction", median(save), median(cliSave));
    line("loadDBItems vs select ... IN (...)", median(load), median(cliLoad));
    line("getDBKeys vs select ... LIKE", median(list), median(cliList));
    std::printf("enciphering the values on one thread (the store now spreads it over the pool): %.1f ms\n", median(encipher));
    std::printf("compressing every value with qCompress at level 9 on one thread, as enciphering once did: %.1f ms "
                "(ratio enciphering / that %.2f)\n",
                median(compressEach), median(encipher) / median(compressEach));
    return 0;
}
