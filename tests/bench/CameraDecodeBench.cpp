// SPDX-License-Identifier: Apache-2.0
// Barcode decoding cost per 1280x720 camera frame with the camera view's
// decoder configuration (Code 128 only, try-harder on, the whole frame),
// against the camera's frame interval at 30 frames per second (33.3 ms).
//
// Measures, with a Code 128 in the frame and with none:
//  - the decoder's own work per frame (QZXing::decodeImage, one thread);
//  - what the video filter costs the thread that hands it frames (the
//    interface thread in the program), and on which thread it decodes;
//  - frames handed to the filter at 30 per second for a few seconds: how
//    many were decoded, i.e. whether frames are dropped or queued.
// Run: build/tests/bench/bench-camera-decode (needs zint).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

#include <QZXing.h>
#include <QZXingFilter.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const double kFrameIntervalMs = 1000.0 / 30.0;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QImage frame(const QString& codeFile)
{
    QImage image(1280, 720, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (!codeFile.isEmpty()) {
        QPainter painter(&image);
        painter.drawImage(QPoint(60, 60), QImage(codeFile));
    }
    return image;
}

void configure(QZXing& decoder)
{
    decoder.setDecoder(QZXing::DecoderFormat_CODE_128);
    decoder.setTryHarder(true);
    // As the view sets it: the decoder object leaves it unset.
    decoder.setTryHarderBehaviour(QZXing::TryHarderBehaviour_ThoroughScanning | QZXing::TryHarderBehaviour_Rotate);
}

// The decoder alone, on the calling thread.
double decodeMs(const QImage& image, const QString& expected)
{
    QZXing decoder;
    configure(decoder);
    std::vector<double> times;
    for (int round = 0; round < 15; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QString tag = decoder.decodeImage(image);
        times.push_back(timer.nsecsElapsed() / 1e6);
        if (tag != expected) {
            std::fprintf(stderr, "unexpected decode result '%s'\n", qPrintable(tag));
            return -1;
        }
    }
    return median(times);
}

struct FilterFigures
{
    double handOverMs = 0;     // median time run() takes on the calling thread
    bool offThread = false;    // decoding ran on another thread
    int handed = 0;            // frames handed over at 30 per second
    int decoded = 0;           // frames the filter decoded
};

FilterFigures throughFilter(const QImage& image)
{
    FilterFigures figures;
    QZXingFilter filter;
    configure(*filter.getDecoder());
    filter.setProperty("captureRect", QRectF(QPointF(0, 0), image.size()));
    QThread* decodingThread = nullptr;
    // The decoder object itself reports the start of each decode from the
    // thread that runs it.
    QObject::connect(filter.getDecoder(), &QZXing::decodingStarted, &filter,
                     [&decodingThread] { decodingThread = QThread::currentThread(); }, Qt::DirectConnection);
    QSignalSpy finished(&filter, &QZXingFilter::decodingFinished);
    std::unique_ptr<QVideoFilterRunnable> runnable(filter.createFilterRunnable());
    const QVideoSurfaceFormat format(image.size(), QVideoFrame::Format_RGB32);

    // A camera's pace: one frame every 33 ms for three seconds.
    std::vector<double> handOver;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 90; ++i) {
        QVideoFrame videoFrame(image);
        QElapsedTimer timer;
        timer.start();
        runnable->run(&videoFrame, format, QVideoFilterRunnable::LastInChain);
        handOver.push_back(timer.nsecsElapsed() / 1e6);
        ++figures.handed;
        const qint64 next = qint64((i + 1) * kFrameIntervalMs);
        while (clock.elapsed() < next)
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(next - clock.elapsed()));
    }
    // Let the last decode end.
    for (int i = 0; i < 100 && filter.isDecoding(); ++i)
        finished.wait(100);
    QCoreApplication::processEvents();
    figures.decoded = finished.count();
    figures.handOverMs = median(handOver);
    figures.offThread = decodingThread && decodingThread != QThread::currentThread();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QTemporaryDir dir;
    const QString code = QStringLiteral("DAVERI-128-0042");
    const QString codeFile = dir.filePath(QStringLiteral("code128.png"));
    if (QProcess::execute(QStringLiteral("zint"), {QStringLiteral("-b"), QStringLiteral("20"), QStringLiteral("-d"),
                                                    code, QStringLiteral("-o"), codeFile})
        != 0) {
        std::fprintf(stderr, "zint is needed to draw the test code\n");
        return 1;
    }

    std::printf("frame interval at 30 frames/s (baseline): %.1f ms; ideal thread count %d\n", kFrameIntervalMs,
                QThread::idealThreadCount());
    struct Case
    {
        const char* name;
        QImage image;
        QString expected;
    };
    const Case cases[] = {{"Code 128 in view", frame(codeFile), code}, {"no code", frame(QString()), QString()}};
    for (const Case& c : cases) {
        const double decode = decodeMs(c.image, c.expected);
        if (decode < 0)
            return 1;
        const FilterFigures f = throughFilter(c.image);
        std::printf("%-17s decode %.1f ms/frame = %.2f x the frame interval (%s on one core); "
                    "filter hand-over %.2f ms on the calling thread, decoding %s; "
                    "%d frames at 30/s -> %d decoded, %d dropped\n",
                    c.name, decode, decode / kFrameIntervalMs, decode <= kFrameIntervalMs ? "keeps up" : "falls behind",
                    f.handOverMs, f.offThread ? "on a worker thread" : "ON THE CALLING THREAD", f.handed, f.decoded,
                    f.handed - f.decoded);
    }
    return 0;
}
