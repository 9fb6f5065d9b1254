/*
 * Checks how the renderer treats player bubbles, from the client that fills one to the server that
 * raises LOD priority with it. A client adds shapes to slot 0 and hands the changed bubble over
 * once. The server takes the bytes, refuses malformed ones, puts its own clock in the stamp and
 * stores them in the sender's slot. Evaluating a box gives a mask with a bit for each eligible
 * slot whose bubble touches it. The clock is set by hand, so drift and the spacing of log lines
 * depend on the steps a test makes.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "Support/TempDir.h"
#include "kv_t/OutputCapture.h"
#include "kv_t/PythonCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// The first three numbers are the start, the next three the direction: from x = -5 along +x,
// through (5, 5, 5) in the fixture's box.
const float kCapsule[8] = {-5, 5, 5, 1, 0, 0, 20, 0};
const float kVelocity[3] = {0, 0, 0};

class KEVVRendererBubblesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_renderer.Clock().SetManualUs(1000);
        const KvVec3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        m_box.Set({0, 0, 0}, axes, {10, 10, 10});
    }

    // Adds one camera to those already connected. The address of each parameter serves as an array
    // of one.
    void Connect(int32_t slot, int64_t gid)
    {
        m_renderer.SetCameras(&slot, &gid, 1, nullptr);
    }

    Renderer m_renderer;
    KvOBB m_box;
};

TEST_F(KEVVRendererBubblesTest, ServerRaisesRealClientsThatFlow)
{
    m_renderer.Streaming().isServerRenderer = 1;
    Connect(0, -3);
    Connect(2, 100);
    Connect(4, 200);
    for (int32_t slot : {0, 2, 4})
        m_renderer.Bubbles().bubbles[slot].AddShape(kCapsule, kVelocity, 8);
    // Bits 2 and 4 are set. Slot 0 has the same touching bubble, but its id of -3 does not count
    // as a real client, so bit 0 stays clear.
    EXPECT_EQ(m_renderer.EvaluatePlayerLODPriorityBubbles(m_box), 0b10100u);
    // Flow control alone takes slot 4 out; its bubble is unchanged and still touches the box.
    m_renderer.SetClientFlowControl(4, 3, 1.0f, 0);
    EXPECT_EQ(m_renderer.EvaluatePlayerLODPriorityBubbles(m_box), 0b100u);
    KvOBB far = m_box;
    far.origin = {1000, 0, 0};
    EXPECT_EQ(m_renderer.EvaluatePlayerLODPriorityBubbles(far), 0u);
    // A departing client takes its bubble along.
    const int32_t gone = 2;
    m_renderer.RemoveClients(&gone, 1);
    EXPECT_EQ(m_renderer.Bubbles().bubbles[2].count, 0);
}

TEST_F(KEVVRendererBubblesTest, ClientUsesSlotZeroAndReportsOtherCameras)
{
    m_renderer.Streaming().isClientRenderer = 1;
    Connect(0, -3);
    Connect(3, -2);
    m_renderer.Bubbles().AddPlayerBubbleShape(kCapsule, kVelocity, 8);
    kvtest::KvOutCapture out;
    // Slot 3 breaks the one-camera rule, yet that is only reported: the mask still comes from slot
    // 0. Unlike on the server, the id of -3 does not keep that slot out.
    EXPECT_EQ(m_renderer.EvaluatePlayerLODPriorityBubbles(m_box), 1u);
    const std::string line = "Error: _KEVVRenderer::EvaluatePlayerLODPriorityBubbles: On this client there should be "
                             "only a single (0th) camera - the 0th cam:Yes, is single:No, unexpected cam:3\n";
    EXPECT_EQ(out.Text(), line);
    out.Clear();
    // At 4.999 s after the first report the line is still held back; the next 1000 us complete 5 s
    // and let it through.
    m_renderer.Clock().StepUs(4999000);
    m_renderer.EvaluatePlayerLODPriorityBubbles(m_box);
    EXPECT_EQ(out.Text(), "");
    m_renderer.Clock().StepUs(1000);
    m_renderer.EvaluatePlayerLODPriorityBubbles(m_box);
    EXPECT_EQ(out.Text(), line);
}

// The own bubble is handed over once per change, as slot 0 stands; a
// refused ninth shape leaves nothing to hand over until the next reset.
TEST_F(KEVVRendererBubblesTest, ClientHandsOverSlotZeroOncePerChange)
{
    LodPriorityBubbleSystem& bubbles = m_renderer.Bubbles();
    ke::kvstreaming::PlayerBubbleRecord record;
    m_renderer.TakeChangedPlayerBubble(record);
    EXPECT_FALSE(record.changed) << "nothing changed yet";

    bubbles.Reset();
    bubbles.AddPlayerBubbleShape(kCapsule, kVelocity, 8);
    m_renderer.TakeChangedPlayerBubble(record);
    ASSERT_TRUE(record.changed);
    EXPECT_EQ(std::memcmp(record.bubble, &bubbles.bubbles[0], sizeof(PlayerBubble)), 0);
    EXPECT_EQ(bubbles.bubbles[0].count, 1) << "the slot itself stays";

    // Emptied first, so that a flag left from the first take cannot pass for a second hand-over.
    record = {};
    m_renderer.TakeChangedPlayerBubble(record);
    EXPECT_FALSE(record.changed) << "a change is handed over once";

    kvtest::KvOutCapture out;
    // Slot 0 already holds one shape, so seven of these fill it to eight and the last is refused.
    for (int i = 0; i < 8; ++i)
        bubbles.AddPlayerBubbleShape(kCapsule, kVelocity, 8);
    m_renderer.TakeChangedPlayerBubble(record);
    EXPECT_FALSE(record.changed) << "the refused shape cleared the change";
}

TEST_F(KEVVRendererBubblesTest, ReceivedBubbleGetsTheServerStamp)
{
    PlayerBubble sent{};
    sent.stamp = 77;
    sent.AddShape(kCapsule, kVelocity, 8);
    kvtest::KvOutCapture out;
    ASSERT_EQ(m_renderer.ReceivePlayerBubbleOnServer(6, &sent, sizeof(sent)), 0);
    EXPECT_EQ(out.Text(), "_KEVVRenderer::ReceivePlayerBubbleOnServer: Client #6 player bubble received!\n");
    const PlayerBubble& stored = m_renderer.Bubbles().bubbles[6];
    EXPECT_EQ(stored.stamp, 1000u);
    // Compared from byte 8 on, since the stamp before it went from the sent 77 to the server's
    // 1000.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&stored) + 8, reinterpret_cast<const uint8_t*>(&sent) + 8,
                          sizeof(sent) - 8),
              0);
    out.Clear();
    m_renderer.ReceivePlayerBubbleOnServer(6, &sent, sizeof(sent));
    EXPECT_EQ(out.Text(), "");
}

TEST_F(KEVVRendererBubblesTest, HostileBubblesAreDropped)
{
    PlayerBubble good{};
    good.AddShape(kCapsule, kVelocity, 8);
    // Each bad bubble differs from the good one in a single field, so its refusal can only come
    // from that field.
    PlayerBubble tooMany = good;
    tooMany.count = 1000;
    PlayerBubble notFinite = good;
    notFinite.shapes[0].dir[1] = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        int32_t slot;
        const PlayerBubble* bubble;
        size_t size;
    };
    const Case cases[] = {
        {"short", 1, &good, sizeof(good) - 1},
        {"long", 1, &good, sizeof(good) + 4},
        {"no payload", 1, nullptr, sizeof(good)},
        {"slot 64", 64, &good, sizeof(good)},
        {"slot -1", -1, &good, sizeof(good)},
        {"count 1000", 1, &tooMany, sizeof(good)},
        {"not finite", 1, &notFinite, sizeof(good)},
    };
    kvtest::KvOutCapture out;
    for (const Case& c : cases)
    {
        EXPECT_EQ(m_renderer.ReceivePlayerBubbleOnServer(c.slot, c.bubble, c.size), -1) << c.name;
        EXPECT_EQ(m_renderer.Bubbles().bubbles[1].count, 0) << c.name;
    }
    // One error line for the burst.
    EXPECT_EQ(out.Text(), "Error: _KEVVRenderer::ReceivePlayerBubbleOnServer: Dropped an invalid player bubble of "
                          "client #1 (559 bytes)\n");
}

// A shape whose drift leaves the range of floats is nowhere, not everywhere.
TEST_F(KEVVRendererBubblesTest, ShapeDriftedPastTheFloatRangeTouchesNothing)
{
    m_renderer.Streaming().isServerRenderer = 1;
    Connect(2, 100);
    PlayerBubble sent{};
    const float point[8] = {5, 5, 5, 1, 0, 0, 0, 0};
    // 1e37 is itself a finite float (the largest is about 3.4e38), so the server accepts the
    // bubble; only the drift makes the start overflow.
    const float fast[3] = {1e37f, 1e37f, 1e37f};
    sent.AddShape(point, fast, 8);
    kvtest::KvOutCapture out;
    ASSERT_EQ(m_renderer.ReceivePlayerBubbleOnServer(2, &sent, sizeof(sent)), 0);
    EXPECT_EQ(m_renderer.EvaluatePlayerLODPriorityBubbles(m_box), 0b100u);
    m_renderer.Clock().StepUs(16667);
    m_renderer._StepBubbles();
    ASSERT_FALSE(std::isfinite(m_renderer.Bubbles().bubbles[2].shapes[0].start[0]));
    KvOBB far = m_box;
    far.origin = {-1e6f, 3e5f, 0};
    EXPECT_EQ(m_renderer.EvaluatePlayerLODPriorityBubbles(far), 0u);
    EXPECT_EQ(m_renderer.EvaluatePlayerLODPriorityBubbles(m_box), 0u);
}

// The layout a peer writes with Python's struct module lands byte for byte.
TEST_F(KEVVRendererBubblesTest, BubbleFromPythonStructIsStoredAsSent)
{
    ASSERT_TRUE(kvtest::HasPython3()) << "python3 (package python3) is needed";
    const ke::test::TempDir dir;
    // Little-endian without padding: 8 + 4 bytes of stamp and count, 8 shapes of 17 floats (68
    // bytes each) and 4 bytes at the end make 560. Hex carries the binary data through text output
    // at two characters a byte.
    const std::string script = R"(import struct, sys
shapes = b''
for i in range(3):
    shapes += struct.pack('<17f', 10.0 * i, 2.0, 3.0, 0.0, 0.0, 1.0, 8192.0, 4096.0,
                          1.5, 0.0, -2.0, 0.0, 0.0, 0.0, 0.5, 100.0 * (i + 1), 0.0)
shapes += bytes(68 * 5)
data = struct.pack('<Qi', 123456789, 3) + shapes + struct.pack('<I', 0)
assert len(data) == 560
sys.stdout.write(data.hex())
)";
    const std::optional<std::string> hex = kvtest::RunPython(dir / "bubble.py", script);
    ASSERT_TRUE(hex.has_value());
    ASSERT_EQ(hex->size(), 1120u);
    std::vector<uint8_t> bytes(560);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(std::stoul(hex->substr(2 * i, 2), nullptr, 16));
    ASSERT_EQ(m_renderer.ReceivePlayerBubbleOnServer(9, bytes.data(), bytes.size()), 0);
    const PlayerBubble& stored = m_renderer.Bubbles().bubbles[9];
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&stored) + 8, bytes.data() + 8, 552), 0);
    EXPECT_EQ(stored.stamp, 1000u);
    EXPECT_EQ(stored.count, 3);
    // From the script: 10 * 2 = 20 for shape 2, and 100 * (1 + 1) = 200 for shape 1.
    EXPECT_EQ(stored.shapes[2].start[0], 20.0f);
    EXPECT_EQ(stored.shapes[1].detailSize, 200.0f);
}
} // namespace
} // namespace KERendVolume
