// SPDX-License-Identifier: Apache-2.0
#include "CaptureSource.h"

#include <QTest>

#include <gst/gst.h>

#include <thread>

namespace {

// A live pipeline like the recorder's: a sound source named as the back end
// names it, into a sink that does not wait for the clock.
GstElement* livePipeline(const char* sourceName)
{
    GstElement* pipeline = gst_pipeline_new("capture-test");
    GstElement* source = gst_element_factory_make("audiotestsrc", sourceName);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(source, "is-live", TRUE, nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    gst_element_link(source, sink);
    return pipeline;
}

GstState stateOf(GstElement* element)
{
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(element, &state, nullptr, 5 * GST_SECOND);
    return state;
}

} // namespace

// The recorder wakes the source of a recording that has not delivered before
// it stops it; catching a wrong element (another pipeline's, or one built
// outside the call) would pause somebody else's sound.
class CaptureSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
    }

    void catchesTheSourceBuiltDuringTheCall()
    {
        GstElement* before = livePipeline("audio_src");
        GstElement* other = nullptr;
        GstElement* mine = nullptr;
        GstElement* after = nullptr;
        CaptureSource source;
        source.catchWhile([&] {
            // Another thread builds a pipeline with the same name meanwhile.
            std::thread player([&] { other = livePipeline("audio_src"); });
            player.join();
            gst_object_unref(livePipeline("tone"));
            mine = livePipeline("audio_src");
        });
        after = livePipeline("audio_src");
        QVERIFY(source.isValid());

        // The caught one is mine: pausing it pauses my pipeline's source only.
        for (GstElement* pipeline : {other, mine}) {
            QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
            QCOMPARE(stateOf(pipeline), GST_STATE_PLAYING);
        }
        const CaptureSource::Pause pause = source.pause(5000);
        QVERIFY(pause.isDone());
        GstElement* mySource = gst_bin_get_by_name(GST_BIN(mine), "audio_src");
        GstElement* otherSource = gst_bin_get_by_name(GST_BIN(other), "audio_src");
        QCOMPARE(stateOf(mySource), GST_STATE_PAUSED);
        QCOMPARE(stateOf(otherSource), GST_STATE_PLAYING);
        gst_object_unref(mySource);
        gst_object_unref(otherSource);

        // A source outlives its pipeline for as long as it is kept.
        for (GstElement* pipeline : {before, other, mine, after}) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        QVERIFY(source.pause(5000).isDone());
        source.reset();
        QVERIFY(!source.isValid());
    }

    void nothingCaughtWithoutASource()
    {
        CaptureSource source;
        source.catchWhile([] {});
        QVERIFY(!source.isValid());
        QVERIFY(source.pause(0).isDone());
        QVERIFY(CaptureSource::Pause().isDone());
    }
};

QTEST_GUILESS_MAIN(CaptureSourceTest)
#include "CaptureSourceTest.moc"
