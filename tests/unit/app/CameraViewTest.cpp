// SPDX-License-Identifier: Apache-2.0
// The camera scanning view document: it loads cleanly with the registered
// element types, registers its camera and decoder with the camera manager,
// follows the caption, its back button only emits cameraClose, and its
// decoder, configured as the view configures it, finds Code 128 codes
// anywhere in real frames made from zint's images and nothing else.
#include "CameraManager.h"
#include "Startup.h"

#include <QCamera>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QAbstractVideoSurface>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>
#include <QtTest>

#include <QZXing.h>
#include <QZXingFilter.h>

#include <memory>

namespace {

QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Without a camera device the toolkit says that the view's focus setting
// cannot be applied; that is a fact of the machine, not of the document.
QStringList documentWarnings()
{
    QStringList out;
    for (const QString& w : qAsConst(g_warnings)) {
        if (w != QLatin1String("Focus mode selection is not supported"))
            out.append(w);
    }
    return out;
}

QList<QObject*> childrenOfClass(QObject* root, const char* prefix)
{
    QList<QObject*> out;
    for (QObject* o : root->findChildren<QObject*>()) {
        if (QByteArray(o->metaObject()->className()).startsWith(prefix))
            out.append(o);
    }
    return out;
}

// A picture source for the video output, as a camera is one: the output
// hands it its video surface, and the test presents frames on it. The
// frames then take the view's own path: the video output, its filter with
// the capture rectangle the view binds, the decoder, the camera manager.
class FrameSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QAbstractVideoSurface* videoSurface READ videoSurface WRITE setVideoSurface)
public:
    QAbstractVideoSurface* videoSurface() const { return m_surface; }
    void setVideoSurface(QAbstractVideoSurface* surface) { m_surface = surface; }

    bool present(const QImage& image)
    {
        if (!m_surface)
            return false;
        if (!m_surface->isActive()
            && !m_surface->start(QVideoSurfaceFormat(image.size(), QVideoFrame::Format_RGB32)))
            return false;
        return m_surface->present(QVideoFrame(image));
    }

private:
    QAbstractVideoSurface* m_surface = nullptr;
};

} // namespace

class CameraViewTest : public QObject
{
    Q_OBJECT

private:
    QQmlEngine* m_engine = nullptr;
    CameraManager* m_manager = nullptr;
    QQuickItem* m_view = nullptr;
    QTemporaryDir m_images;

    // Creates the view as the main window does, inside a window so that
    // input reaches it.
    std::unique_ptr<QQuickWindow> m_window;

    QQuickItem* createView()
    {
        QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/CameraView.qml")));
        QObject* object = component.create();
        if (!object)
            qWarning().noquote() << component.errorString();
        auto* item = qobject_cast<QQuickItem*>(object);
        if (item) {
            item->setParentItem(m_window->contentItem());
            item->setSize(QSizeF(m_window->width(), m_window->height()));
        }
        return item;
    }

    QZXingFilter* filter() const { return m_view->findChild<QZXingFilter*>(); }

    // A 1280x720 white frame with the zint image of `symbology` and `data`
    // drawn at `where`; negative coordinates count from the right and
    // bottom edges to the image's far side.
    QImage frameWith(const QString& symbology, const QString& data, QPoint where)
    {
        QImage frame(1280, 720, QImage::Format_RGB32);
        frame.fill(Qt::white);
        if (symbology.isEmpty())
            return frame;
        const QString file = m_images.filePath(symbology + QStringLiteral(".png"));
        QProcess zint;
        zint.start(QStringLiteral("zint"), {QStringLiteral("-b"), symbology, QStringLiteral("-d"), data,
                                             QStringLiteral("-o"), file});
        if (!zint.waitForFinished(10000) || zint.exitCode() != 0) {
            qWarning().noquote() << "zint failed:" << zint.readAllStandardError();
            return QImage();
        }
        const QImage code(file);
        if (where.x() < 0)
            where.setX(frame.width() + where.x() - code.width());
        if (where.y() < 0)
            where.setY(frame.height() + where.y() - code.height());
        QPainter painter(&frame);
        painter.drawImage(where, code);
        return frame;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_images.isValid());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zint")).isEmpty(), "zint is not installed");
        g_previousHandler = qInstallMessageHandler(collectWarnings);
        registerElementTypes();
    }

    void init()
    {
        g_warnings.clear();
        m_engine = new QQmlEngine();
        m_manager = new CameraManager();
        m_engine->rootContext()->setContextProperty(QStringLiteral("cameraManager"), m_manager);
        m_window.reset(new QQuickWindow());
        m_window->resize(800, 600);
    }

    void cleanup()
    {
        delete m_view;
        m_view = nullptr;
        m_window.reset();
        delete m_engine;
        delete m_manager;
    }

    void loadsCleanlyAndRegistersWithTheManager()
    {
        m_manager->setText(QStringLiteral("set before the view exists"));
        QSignalSpy done(m_manager, &CameraManager::initializationDone);
        m_view = createView();
        QVERIFY(m_view);
        QCOMPARE(documentWarnings(), QStringList());
        // The completion handler ran inside the creation.
        QCOMPARE(done.count(), 1);

        // What the toolkit gives a camera view on a machine without a
        // camera: a QCamera object all the same, loaded but unavailable.
        QCamera* camera = m_manager->camera();
        QVERIFY(camera);
        qInfo() << "camera without a device: availability" << camera->availability() << "state"
                << camera->state() << "status" << camera->status();
        QVERIFY(camera->availability() != QMultimedia::Available);
        QCOMPARE(m_view->property("camera").value<QObject*>()->property("mediaObject").value<QObject*>(),
                 camera);
        QCOMPARE(m_view->property("isCameraActive").toBool(), false);

        // The decoder configuration: Code 128 only, trying harder, with
        // the behaviour of trying harder set (the decoder object leaves it
        // to chance, and without thorough scanning codes away from the
        // middle rows are missed).
        QZXingFilter* qzxingFilter = filter();
        QVERIFY(qzxingFilter);
        QZXing* decoder = qzxingFilter->getDecoder();
        QCOMPARE(decoder->getEnabledFormats(), uint(QZXing::DecoderFormat_CODE_128));
        QCOMPARE(decoder->getEnabledFormats(), 32u);
        QCOMPARE(decoder->getTryHarder(), true);
        QCOMPARE(decoder->getTryHarderBehaviour(),
                 uint(QZXing::TryHarderBehaviour_ThoroughScanning | QZXing::TryHarderBehaviour_Rotate));

        // The back arrow: the embedded 128x128 image.
        QObject* backArrow = nullptr;
        for (QObject* image : childrenOfClass(m_view, "QQuickImage")) {
            if (image->property("source").toUrl() == QUrl(QStringLiteral("qrc:/images/arrow_back.png")))
                backArrow = image;
        }
        QVERIFY(backArrow);
        QCOMPARE(backArrow->property("status").toInt(), 1 /* Image.Ready */);
        QCOMPARE(backArrow->property("sourceSize").toSize(), QSize(128, 128));
        QImage arrow(QStringLiteral(":/images/arrow_back.png"));
        QCOMPARE(arrow.size(), QSize(128, 128));
        QVERIFY(arrow.hasAlphaChannel());

        // A caption set before the view existed is not shown; the next one is.
        QObject* caption = nullptr;
        for (QObject* text : childrenOfClass(m_view, "QQuickText")) {
            if (text->property("fontSizeMode").toInt() == 3 /* Text.Fit */)
                caption = text;
        }
        QVERIFY(caption);
        QCOMPARE(caption->property("text").toString(), QString());
        m_manager->setText(QStringLiteral("Scan the card"));
        QCOMPARE(caption->property("text").toString(), QStringLiteral("Scan the card"));
        QCOMPARE(caption->property("elide").toInt(), int(Qt::ElideRight));
    }

    void backButtonOnlyEmitsCameraClose()
    {
        m_view = createView();
        QVERIFY(m_view);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

        const QList<QObject*> buttons = childrenOfClass(m_view, "ToolButton_QMLTYPE");
        QCOMPARE(buttons.size(), 1);
        auto* button = qobject_cast<QQuickItem*>(buttons.at(0));
        QVERIFY(button->width() > 0 && button->height() > 0);
        const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();

        QCamera* camera = m_manager->camera();
        const QCamera::State before = camera->state();
        QSignalSpy closed(m_manager, &CameraManager::cameraClose);
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre);
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(camera->state(), before);
        QCOMPARE(m_manager->camera(), camera);
        QCOMPARE(documentWarnings(), QStringList());
    }

    // Frames go through the view's own filter object, as the video output
    // hands them over; each frame is decoded once. The filter decodes on a
    // worker of the global thread pool and drops any frame that arrives
    // before that job has ended, which is after it reports decodingFinished;
    // a camera's next frame simply comes later, so here each frame is
    // presented only once the decoding job has ended.
    void decodesCode128Only_data()
    {
        QTest::addColumn<QString>("symbology");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QPoint>("where");
        QTest::addColumn<QString>("expected");  // empty: no scan

        const QString code = QStringLiteral("DAVERI-128-0042");
        // The red frame covers the middle half of the picture.
        QTest::newRow("Code 128 outside the red frame, top left")
            << QStringLiteral("20") << code << QPoint(30, 30) << code;
        QTest::newRow("Code 128 outside the red frame, bottom right")
            << QStringLiteral("20") << code << QPoint(-30, -30) << code;
        QTest::newRow("Code 128 in the red frame") << QStringLiteral("20") << code << QPoint(450, 300) << code;
        QTest::newRow("QR code") << QStringLiteral("58") << code << QPoint(30, 30) << QString();
        QTest::newRow("EAN-13") << QStringLiteral("13") << QStringLiteral("590123412345") << QPoint(30, 30)
                                << QString();
        QTest::newRow("nothing") << QString() << QString() << QPoint() << QString();
    }

    void decodesCode128Only()
    {
        QFETCH(QString, symbology);
        QFETCH(QString, data);
        QFETCH(QPoint, where);
        QFETCH(QString, expected);

        m_view = createView();
        QVERIFY(m_view);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QZXingFilter* qzxingFilter = filter();
        QVERIFY(qzxingFilter);
        const QList<QObject*> outputs = childrenOfClass(m_view, "QDeclarativeVideoOutput");
        QCOMPARE(outputs.size(), 1);
        FrameSource source;
        outputs.at(0)->setProperty("source", QVariant::fromValue<QObject*>(&source));
        QVERIFY(source.videoSurface());

        const QImage image = frameWith(symbology, data, where);
        QVERIFY(!image.isNull());

        QSignalSpy scanned(m_manager, &CameraManager::barcodeScanned);
        QSignalSpy finished(qzxingFilter, &QZXingFilter::decodingFinished);
        QThread* decodedOn = nullptr;
        connect(qzxingFilter->getDecoder(), &QZXing::tagFound, this,
                [&decodedOn](const QString&) { decodedOn = QThread::currentThread(); }, Qt::DirectConnection);

        // The camera's first frame tells the video output the frame size;
        // the capture rectangle follows it from the next frame on (the
        // first frame is still cut with the rectangle of no frames).
        QVERIFY(source.present(frameWith(QString(), QString(), QPoint())));
        QVERIFY(finished.wait(20000));
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
        QTRY_VERIFY(!qzxingFilter->isDecoding());
        // The capture rectangle follows the frame size through a binding;
        // on a busy machine it may take a moment after the first frame.
        QTRY_COMPARE_WITH_TIMEOUT(qzxingFilter->property("captureRect").toRectF(), QRectF(0, 0, 1280, 720), 20000);
        QCoreApplication::sendPostedEvents();
        finished.clear();

        // One frame with the code, decoded once, on its first presentation.
        scanned.clear();
        QVERIFY(source.present(image));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), !expected.isEmpty());
        // The capture rectangle followed the frame size: the whole frame.
        QCOMPARE(qzxingFilter->property("captureRect").toRectF(), QRectF(0, 0, 1280, 720));
        // Once the job has ended, its scan report is queued to this thread.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
        QTRY_VERIFY(!qzxingFilter->isDecoding());
        QCoreApplication::sendPostedEvents();

        if (expected.isEmpty()) {
            QCOMPARE(scanned.count(), 0);
        } else {
            QCOMPARE(scanned.count(), 1);
            QCOMPARE(scanned.at(0).at(0).toString(), expected);
            // The library decodes on a worker; the manager reports on ours.
            QVERIFY(decodedOn && decodedOn != QThread::currentThread());
        }
        QCOMPARE(documentWarnings(), QStringList());
    }
};

int main(int argc, char** argv)
{
    // Rendering without a GPU on the offscreen platform.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    CameraViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CameraViewTest.moc"
