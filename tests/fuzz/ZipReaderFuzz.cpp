// SPDX-License-Identifier: Apache-2.0
// A zip content archive is read from disk: the reader must refuse arbitrary
// bytes with an ArchiveException or read them, entry by entry, with and
// without the content password, without crashing or hanging.

#include "ArchiveException.h"
#include "FuzzSupport.h"
#include "SettingsManager.h"
#include "ZipArchiveAccessManager.h"

#include <memory>
#include <quazip.h>

// Installed once, before any input, so that the reader's log output stays quiet while fatal
// messages still abort the run.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(fuzz::quietMessages);
    return 0;
}

namespace {

// Builds two settings objects once per process, from config files in a temporary directory that
// lasts the whole run. The "on" file holds only the wrapper section, and the "off" file sets
// encrypted=false. Every input then shares the same two objects.
SettingsManager* settings(bool encrypted)
{
    static QTemporaryDir dir;
    auto make = [](const char* name, const char* content) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
        file.close();
        return new SettingsManager(path);
    };
    static SettingsManager* on = make("on.config", "[wrapper]\n");
    static SettingsManager* off = make("off.config", "[wrapper]\nencrypted=false\n");
    return encrypted ? on : off;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::writeInput(data, size);

    // Names come straight from QuaZip, at most 32 of them, so the reader is asked for entries the
    // archive really holds. The scope closes this handle before the reader opens the file.
    QStringList names;
    {
        QuaZip zip(path);
        if (zip.open(QuaZip::mdUnzip))
            names = zip.getFileNameList().mid(0, 32);
    }
    // A name the archive lacks and an empty name exercise the lookup's miss paths.
    names.append(QStringLiteral("missing"));
    names.append(QString());

    for (bool encrypted : {true, false}) {
        std::unique_ptr<ZipArchiveAccessManager> reader;
        try {
            reader.reset(new ZipArchiveAccessManager(path, settings(encrypted)));
        } catch (const ArchiveException&) {
            // A refused archive ends this input, including the remaining password setting.
            return 0;
        }
        for (const QString& name : names) {
            reader->fileExists(name);
            // Exceptions from opening or reading are accepted outcomes; only a crash or a hang
            // counts as a failure.
            try {
                std::unique_ptr<QIODevice> device(reader->openFile(name));
                fuzz::drain(device.get(), 4 << 20);
            } catch (const ArchiveException&) {
            }
            try {
                reader->readFile(name);
            } catch (const ArchiveException&) {
            }
        }
    }
    return 0;
}
