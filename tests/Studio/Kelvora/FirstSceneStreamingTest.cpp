// A rendering client's streaming set-up: the throttling settings by option
// (tolerance, latency source, rates) and the start of the streaming client.

#include "Core/Math/CommandLine.h"
#include "Studio/App/Context.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Support/LoggerFixture.h"
#include "game_core/kvStreaming.h"
#include "kvPhys/ObjWorld.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using ke::studio::FirstScene;
namespace flow = ke::kvstreaming::FlowControl;

class FirstSceneStreamingTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        ke::test::LoggerFixture::SetUp();
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
    }
    void TearDown() override
    {
        ke::studio::GetContext().SetAppDataPath({});
        ke::studio::GetContext().SetCommandLine(nullptr);
        QvObjWorld::TearDown();
        ke::test::LoggerFixture::TearDown();
    }
    void Options(const std::string& text)
    {
        m_options.emplace(text, "kelvora");
        ke::studio::GetContext().SetCommandLine(&*m_options);
    }
    std::optional<ke::CommandLine> m_options;
};

TEST_F(FirstSceneStreamingTest, ThrottlingSettingsByOption)
{
    struct Case
    {
        const char* options;
        int64_t low, high;
        int32_t source;
        int64_t stalling, minimum;
        const char* line;
    };
    const flow::Settings defaults;
    // The record starts with thresholds and a source that every valid case replaces.
    const Case cases[] = {
        {"", 50000, 200000, flow::SENDING_LAG, defaults.stallingSendRate, defaults.minSendRate,
         "Setting 'throttling-latency-source' to DeviationSource::SENDING_LAG"},
        {"--throttling-latency-source recvlag --throttling-tolerance 1", 100000, 400000, flow::RECEIVING_LAG,
         defaults.stallingSendRate, defaults.minSendRate,
         "Setting 'throttling-latency-source' to DeviationSource::RECEIVING_LAG"},
        {"--throttling-tolerance 0.5", 70710, 282842, flow::SENDING_LAG, defaults.stallingSendRate,
         defaults.minSendRate, "Setting 'throttling-latency-source' to DeviationSource::SENDING_LAG"},
        {"--throttling-latency-source RecvLag --throttling-tolerance 3 --stalling-send-kbits-per-sec 8000", 1, 2, 7,
         1000000, defaults.minSendRate,
         "Invalid parameter for 'throttling-latency-source', must be 'recvlag' or 'sendlag'"},
        {"--stalling-send-kbits-per-sec 0.9 --min-send-kbits-per-sec 16.7", 50000, 200000, flow::SENDING_LAG,
         defaults.stallingSendRate, 2000, "Setting 'min-send-kbits-per-sec' to 16 (0.002 MByps)"},
    };
    for (const Case& c : cases)
    {
        Options(c.options);
        FirstScene scene(false, false);
        flow::Settings settings;
        settings.silenceLow = 1;
        settings.silenceHigh = 2;
        settings.deviationSource = 7;
        scene.InitStreamingThrottlingParamsByCommandLine(settings);
        EXPECT_EQ(settings.silenceLow, c.low) << c.options;
        EXPECT_EQ(settings.silenceHigh, c.high) << c.options;
        EXPECT_EQ(settings.deviationSource, c.source) << c.options;
        EXPECT_EQ(settings.stallingSendRate, c.stalling) << c.options;
        EXPECT_EQ(settings.minSendRate, c.minimum) << c.options;
        EXPECT_TRUE(Logged(c.line)) << c.options;
    }
}

TEST_F(FirstSceneStreamingTest, AClientSceneMakesTheEngineReadyWithoutASession)
{
    Options("--streaming-buffer-megs 8 --client-transf-sync-limit 3000");
    kvtest::KvOutCapture capture;
    FirstScene scene(true, false);
    EXPECT_TRUE(Logged("Voxel stream message loader buffer size is set to 8 MB"));
    EXPECT_NE(capture.Text().find("Client will be started now..\n"), std::string::npos);
    // No session, no voxel stream: nothing to receive on and no client frame.
    EXPECT_EQ(ke::kvstreaming::Engine().GetClientStream(), nullptr);
    EXPECT_FALSE(scene.IsStreamingClientRunning());
}
} // namespace
