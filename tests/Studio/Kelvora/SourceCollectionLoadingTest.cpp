// Sources without a KEVV stream before the prerender: collection sources
// load their layers and count, a source with neither stream nor collection
// is reported at most once per 10 s, stream sources are left alone.

#include "Studio/Kelvora/SourceCollectionLoading.h"

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using KERendVolume::_KEVVRenderer;
using ke::studio::LoadSourcesWithoutStream;

class SourceCollectionLoadingTest : public ::testing::Test
{
protected:
    // The time of the last report lives outside the renderer and would carry over: a report at 100
    // s in one test could hold back the one another expects at 5 s.
    void SetUp() override { ke::studio::ResetSourceWithoutStreamReport(); }
    void TearDown() override
    {
        // The renderer is declared first and so destroyed last, after the heads and the stream its
        // sources were given pointers to. Removing the sources here, while those members still
        // live, avoids that order.
        m_renderer.RemoveAll();
        ke::studio::ResetSourceWithoutStreamReport();
    }
    // A null head makes a source that has a collection but no geometry, which is the case that
    // gets reported.
    int32_t CollectionSource(int32_t collection, const void* head, uint8_t atlas)
    {
        const int32_t source = m_renderer.SourceMan().CreateSource();
        const int32_t range[2] = {-4, 2};
        AABB3i box;
        box.InitEmpty(true);
        m_renderer.SetDBSource(source, collection, head, range, atlas, box);
        return source;
    }

    _KEVVRenderer m_renderer;
    _KvVPlotterHead m_heads[2]{_KvVPlotterHead(0), _KvVPlotterHead(1)};
    KERendVolume::_PrecompiledRAtomManag m_stream{&KERendVolume::CoderMan::Get()};
};

TEST_F(SourceCollectionLoadingTest, CountsCollectionSourcesAndReportsOnesWithoutGeometry)
{
    CollectionSource(0, &m_heads[0], 0);
    // A stream source is the streaming's: neither counted nor reported.
    const int32_t streamed = m_renderer.SourceMan().CreateSource();
    m_renderer.GetSource(streamed)->inStream = &m_stream;
    // The collection number and the atlas flag reappear in the report as collection=3 and
    // is_atlas=Yes.
    const int32_t broken = CollectionSource(3, nullptr, 1);
    CollectionSource(1, &m_heads[1], 1);

    kvtest::KvOutCapture out;
    // The two sources with heads make the 2; the one without is reported instead of counted. After
    // the reset in SetUp the report is due at once.
    EXPECT_EQ(LoadSourcesWithoutStream(m_renderer, nullptr, 100.0), 2);
    const std::string text = out.Text();
    EXPECT_NE(text.find("Error: _KEVVRenderer::ScanGraphs: Source #" + std::to_string(broken) +
                        " has no ph - was it partially released recently? Source coder=0x0 collection=3 "
                        "is_atlas=Yes vscheme=Invalid lman=0x0 vLay=0x0\n"),
              std::string::npos)
        << text;
    // The space after the number keeps source 1 from matching a line about source 10.
    EXPECT_EQ(text.find("Source #" + std::to_string(streamed) + " "), std::string::npos)
        << "the stream source is not reported";
    // The stream is a member of the fixture, so the source lets go of it before TearDown removes
    // the sources.
    m_renderer.GetSource(streamed)->inStream = nullptr;
}

TEST_F(SourceCollectionLoadingTest, ReportsAtMostOncePerTenSeconds)
{
    CollectionSource(0, nullptr, 0);
    CollectionSource(1, nullptr, 0);
    // Times are in seconds and the cases build on each other. 14.9 is 9.9 s after the report at 5
    // and stays silent; 15 is exactly 10 s after it and reports again. From there 20 is too early,
    // 25.5 is due and 25.6 is not.
    struct Case
    {
        double nowS;
        size_t lines;
    };
    // Both broken sources of one pass share the report: the second waits.
    const Case cases[] = {{5.0, 1}, {14.9, 0}, {15.0, 1}, {20.0, 0}, {25.5, 1}, {25.6, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.nowS);
        kvtest::KvOutCapture out;
        // Neither source has a head, so the count is 0 whether or not the pass reports.
        EXPECT_EQ(LoadSourcesWithoutStream(m_renderer, nullptr, c.nowS), 0);
        const std::string text = out.Text();
        size_t lines = 0;
        for (size_t at = text.find("has no ph"); at != std::string::npos; at = text.find("has no ph", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.lines) << text;
    }
}
} // namespace
