// SPDX-License-Identifier: Apache-2.0
#include "PlaybackAudioSink.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Messages GStreamer's PulseAudio elements logged (warnings and worse): a
// try of the sound server's sink without a server logs its failure.
std::atomic<int> pulseMessages{0};

void countPulseMessages(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                        GstDebugMessage*, gpointer)
{
    if (g_strcmp0(gst_debug_category_get_name(category), "pulse") == 0)
        ++pulseMessages;
}

int entriesIn(const char* folder)
{
    return QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

// A pipeline playing 0.1 s of sound into the element.
struct Pipeline
{
    Pipeline()
    {
        if (!PlaybackAudioSink::registerElement())
            return;
        pipeline = gst_parse_launch("audiotestsrc num-buffers=10 samplesperbuffer=441 ! audioconvert ! "
                                    "daveriaudiosink name=out",
                                    nullptr);
        sink = pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), "out") : nullptr;
    }
    ~Pipeline()
    {
        if (sink)
            gst_object_unref(sink);
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }

    // Plays to the end from a stopped pipeline, as the player does for each
    // medium. The error or end message's type (and the error's text).
    GstMessageType playToEnd(QString* error = nullptr)
    {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                         GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        const GstMessageType type = message ? GST_MESSAGE_TYPE(message) : GST_MESSAGE_UNKNOWN;
        if (message && type == GST_MESSAGE_ERROR && error) {
            GError* e = nullptr;
            gst_message_parse_error(message, &e, nullptr);
            *error = QString::fromUtf8(e->message);
            g_error_free(e);
        }
        if (message)
            gst_message_unref(message);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        return type;
    }

    // The output the element plays to, and its factory name.
    GstElement* output() const
    {
        GstElement* element = gst_bin_get_by_name(GST_BIN(sink), "output");
        if (element)
            gst_object_unref(element); // the bin keeps it
        return element;
    }
    QByteArray outputName() const
    {
        GstElement* element = output();
        GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
        return factory ? QByteArray(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) : QByteArray();
    }

    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
};

// Accepts connections on a local socket and closes each at once: a server
// that is there but does not serve.
class RefusingServer
{
public:
    explicit RefusingServer(const QByteArray& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_fd, 8) != 0)
            return;
        m_listening = true;
        m_thread = std::thread([this] {
            for (;;) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                if (client < 0 || m_stop)
                    break;
                ::close(client);
            }
        });
    }
    ~RefusingServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    bool isListening() const { return m_listening; }

private:
    int m_fd = -1;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

// The player's audio output: the sound server's sink while the server
// answers, a sink that drops the sound at the clock's pace without one, and
// no new output (and no try of the server's sink) for every medium.
class PlaybackAudioSinkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The element is registered by the tests that play (a test below
        // checks that the player's route registers it by itself).
        gst_init(nullptr, nullptr);
        gst_debug_set_threshold_for_name("pulse", GST_LEVEL_WARNING);
        gst_debug_add_log_function(countPulseMessages, nullptr, nullptr);
    }

    void init()
    {
        QVERIFY(m_dir.isValid());
        m_socket = QFile::encodeName(m_dir.filePath(QStringLiteral("pulse/native")));
        QDir(m_dir.path()).mkpath(QStringLiteral("pulse"));
        qputenv("PULSE_SERVER", "unix:" + m_socket);
        pulseMessages = 0;
    }

    // The user's own choice of the player's sink stands; the program's own
    // name, inherited from the program that started this one, is no choice.
    void usersChoiceStands_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QByteArray>("used");
        // First: nothing has registered the element yet.
        QTest::newRow("inherited") << QByteArray(PlaybackAudioSink::kFactoryName)
                                   << QByteArray(PlaybackAudioSink::kFactoryName);
        QTest::newRow("the user's sink") << QByteArray("alsasink") << QByteArray("alsasink");
        QTest::newRow("unset") << QByteArray() << QByteArray(PlaybackAudioSink::kFactoryName);
    }
    void usersChoiceStands()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, used);
        if (environment.isEmpty())
            qunsetenv(PlaybackAudioSink::kPlayerSinkVariable);
        else
            qputenv(PlaybackAudioSink::kPlayerSinkVariable, environment);
        QCOMPARE(PlaybackAudioSink::useForPlayers(), used);
        QCOMPARE(qgetenv(PlaybackAudioSink::kPlayerSinkVariable), used);
        // What players will be made with exists.
        GstElement* element = gst_element_factory_make(used.constData(), nullptr);
        if (used == PlaybackAudioSink::kFactoryName)
            QVERIFY(element);
        if (element)
            gst_object_unref(gst_object_ref_sink(element));
        qunsetenv(PlaybackAudioSink::kPlayerSinkVariable);
    }

    // Without a server every medium plays to its end on the same output,
    // timed by the clock, the server's sink is never tried, and the program
    // stays level however many media play.
    void withoutServerMediaEndOnOneOutput()
    {
        Pipeline p;
        QVERIFY(p.sink);
        QCOMPARE(p.playToEnd(), GST_MESSAGE_EOS);
        QCOMPARE(p.outputName(), QByteArray("fakesink"));
        gboolean sync = FALSE;
        g_object_get(p.output(), "sync", &sync, nullptr);
        QVERIFY(sync);
        // Marked: a new output could take the freed one's address.
        g_object_set_data(G_OBJECT(p.output()), "first-output", p.output());
        const int threads = entriesIn("/proc/self/task");
        const int files = entriesIn("/proc/self/fd");
        for (int i = 0; i < 30; ++i)
            QCOMPARE(p.playToEnd(), GST_MESSAGE_EOS);
        QVERIFY2(g_object_get_data(G_OBJECT(p.output()), "first-output"), "a new output for a medium");
        QCOMPARE(pulseMessages.load(), 0);
        QVERIFY2(entriesIn("/proc/self/task") <= threads + 2, "threads grew");
        QVERIFY2(entriesIn("/proc/self/fd") <= files + 2, "open files grew");
    }

    // A server that takes the connection but does not serve: the sound
    // server's sink fails out of the player's sight, and the medium plays
    // on without it.
    void aServerThatDoesNotServeIsPassedOver()
    {
        RefusingServer server(m_socket);
        QVERIFY(server.isListening());
        Pipeline p;
        QString error;
        QCOMPARE(p.playToEnd(&error), GST_MESSAGE_EOS);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(p.outputName(), QByteArray("fakesink"));
        QVERIFY(pulseMessages > 0); // it was tried
    }

    // With a real server the sound goes to it; the output follows the
    // server as it goes away and comes back, from one medium to the next.
    void followsTheServer()
    {
        Pipeline p;
        QVERIFY(startServer());
        QCOMPARE(p.playToEnd(), GST_MESSAGE_EOS);
        QCOMPARE(p.outputName(), QByteArray("pulsesink"));
        stopServer();
        QCOMPARE(p.playToEnd(), GST_MESSAGE_EOS);
        QCOMPARE(p.outputName(), QByteArray("fakesink"));
        QVERIFY(startServer());
        QCOMPARE(p.playToEnd(), GST_MESSAGE_EOS);
        QCOMPARE(p.outputName(), QByteArray("pulsesink"));
        stopServer();
    }

    void cleanup()
    {
        stopServer();
        qunsetenv("PULSE_SERVER");
    }

private:
    // A PulseAudio server of the test's own with a null sink, on m_socket.
    bool startServer()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.remove(QStringLiteral("PULSE_SERVER"));
        m_server.setProcessEnvironment(env);
        m_server.setProgram(QStringLiteral("pulseaudio"));
        m_server.setArguments({QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                               QStringLiteral("-n"), QStringLiteral("--load=module-null-sink sink_name=null"),
                               QStringLiteral("--load=module-native-protocol-unix")});
        m_server.start();
        if (!m_server.waitForStarted()) {
            qWarning() << "pulseaudio did not start (scripts/deps.sh installs it):" << m_server.errorString();
            return false;
        }
        // Up once its socket takes connections.
        for (int i = 0; i < 200; ++i) {
            if (m_server.state() != QProcess::Running)
                return false;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, m_socket.constData(), size_t(m_socket.size()));
            const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            ::close(fd);
            if (up)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    void stopServer()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    QTemporaryDir m_dir;
    QByteArray m_socket;
    QProcess m_server;
};

QTEST_GUILESS_MAIN(PlaybackAudioSinkTest)
#include "PlaybackAudioSinkTest.moc"
