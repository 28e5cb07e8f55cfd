// SPDX-License-Identifier: Apache-2.0
#pragma once

// A program folder for benchmarks that run the real shell: a copy of the
// built program with a one-page course packed beside it, private HOME and
// XDG folders, and an Xvfb display of its own. Failures throw
// std::runtime_error, so that main can stop what was started.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <stdexcept>
#include <unistd.h>

class BenchShell
{
public:
    QTemporaryDir root;
    QString program;
    QProcessEnvironment env;
    QProcess xvfb;

    QString path(const QString& name) const { return root.filePath(name); }

    // Copies `builtProgram`, packs `page` as the course's start page beside
    // it with daveri-pack from the same folder, starts the display and
    // fills `env`.
    void setUp(const QString& builtProgram, const QByteArray& page)
    {
        for (const char* dir : {"prog", "home", "data", "config", "cache", "runtime", "tmp", "course/wrapper/wrapper"})
            QDir().mkpath(path(QString::fromLatin1(dir)));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        program = path(QStringLiteral("prog/daveri"));
        if (!QFile::copy(builtProgram, program))
            fail(QStringLiteral("cannot copy ") + builtProgram);
        QFile start(path(QStringLiteral("course/wrapper/wrapper/index.html")));
        start.open(QIODevice::WriteOnly);
        start.write(page);
        start.close();
        const QString packer = QFileInfo(builtProgram).absolutePath() + QStringLiteral("/daveri-pack");
        if (QProcess::execute(packer, {QStringLiteral("--format"), QStringLiteral("zip"), path(QStringLiteral("course")),
                                       path(QStringLiteral("prog/data.bin"))}) != 0)
            fail(QStringLiteral("cannot pack the course with ") + packer);

        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.waitForReadyRead(10000))
            fail(QStringLiteral("Xvfb did not start"));
        const QString display = QLatin1Char(':') + QString::fromLatin1(xvfb.readAllStandardOutput().trimmed());

        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu --no-first-run"));
        if (::getuid() == 0)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    }

    ~BenchShell()
    {
        xvfb.kill();
        xvfb.waitForFinished();
    }

    [[noreturn]] static void fail(const QString& why) { throw std::runtime_error(why.toStdString()); }
};
