// The local screenshot between the MCP and the render frame, on a test
// clock without a listener: the request's fields reach the frame once, the
// frame's answers come back as the tool's result, and a time-out withdraws
// the request, and a picture nobody awaits reaches nobody.

#include "Studio/App/Context.h"
#include "Studio/Mcp/Mcp.h"
#include "Studio/Mcp/McpSessions.h"
#include "Support/LoggerFixture.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace ke::studio
{
namespace
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Capture(int id, const std::string& arguments)
{
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"capture_screenshot","arguments":)" + arguments + "}}";
}

class McpCaptureTest : public test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        Slot() = ScreenshotSlot{};
        m_mcp.SetOutput([this](const std::string& line) { answers.push_back(line); });
        m_mcp.SetClock([this] { return now; });
    }
    void TearDown() override
    {
        Slot() = ScreenshotSlot{};
        LoggerFixture::TearDown();
    }
    // The client's early update: the frame's answer, the MCP's turn, the
    // request to the frame.
    void Turn()
    {
        detail::DeliverLocalCapture(m_mcp);
        m_mcp.Update(nullptr);
        detail::SubmitLocalCapture(m_mcp);
    }
    void Request(const std::string& line)
    {
        m_mcp.AddMessage(line);
        Turn();
    }
    static ScreenshotSlot& Slot() { return GetContext().GetMCPCapture(); }
    // What the frame was last asked.
    static const ScreenshotRequest& Frame() { return Slot().GetRequest(); }

    double now = 50.0;
    std::vector<std::string> answers;

private:
    MCP m_mcp{false};
};

TEST_F(McpCaptureTest, TheFrameTakesTheRequestOnceAndItsAnswersComeBack)
{
    Request(Capture(1, R"({"camera_pos_x":1,"camera_pos_y":2,"camera_pos_z":3,"camera_rot_x":4,)"
                       R"("camera_rot_y":5,"camera_rot_z":6,"max_width":320,"max_height":200,"jpg_quality":70})"));
    ASSERT_TRUE(Slot().IsPending());
    EXPECT_EQ(Frame().maxWidth, 320);
    EXPECT_EQ(Frame().maxHeight, 200);
    EXPECT_EQ(Frame().quality, 70);
    EXPECT_THAT(Frame().cameraPosition, ElementsAre(1.0f, 2.0f, 3.0f));
    EXPECT_THAT(Frame().cameraRotation, ElementsAre(4.0f, 5.0f, 6.0f));
    EXPECT_FALSE(Frame().hasTarget);
    // While the frame works on it, nothing is answered or asked again.
    ScreenshotRequest marked = Frame();
    marked.maxWidth = 1;
    Slot().Submit(marked);
    Turn();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(Frame().maxWidth, 1);
    Slot().Answer({0xff, 0xd8, 0xff});
    Turn();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_THAT(answers[0], HasSubstr(R"("id":1,"result":{"content":[{"type":"image","mimeType":"image/jpeg",)"
                                      R"("data":"/9j/"}]})"));
    EXPECT_FALSE(Slot().IsPending());

    const std::string id = "00112233445566778899aabbccddeeff";
    Request(Capture(2, R"({"target_object_id":")" + id +
                           R"(","target_distance":7,"target_hint_x":1,"target_hint_y":2,"target_hint_z":3,)"
                           R"("target_radius":4})"));
    ASSERT_TRUE(Slot().IsPending());
    EXPECT_TRUE(Frame().hasTarget);
    EXPECT_EQ(Frame().targetId.ToHexString(), id);
    EXPECT_EQ(Frame().targetDistance, 7.0f);
    EXPECT_TRUE(Frame().hasHint);
    EXPECT_THAT(Frame().hint, ElementsAre(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(Frame().radius, 4.0f);
    Slot().Fail("no object with id " + id + " on this client - is it replicated?");
    Turn();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_THAT(answers[1], HasSubstr(R"("text":"Error: no object with id )" + id +
                                      R"( on this client - is it replicated?"}],"isError":true)"));

    // An empty answer says it had no image.
    Request(Capture(3, R"({"camera_pos_x":0})"));
    EXPECT_FALSE(Frame().keepsOwnCamera);
    Slot().Answer({});
    Turn();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_THAT(answers[2], HasSubstr(R"("text":"Error: screenshot capture failed: no image came back from the )"
                                      R"(frame"}],"isError":true)"));

    // Neither a pose nor a target: the client's own view, as it stands.
    Request(Capture(4, R"({"client_id":1,"max_width":64})"));
    ASSERT_TRUE(Slot().IsPending());
    EXPECT_TRUE(Frame().keepsOwnCamera);
    EXPECT_FALSE(Frame().hasTarget);
    Slot().Answer({0xff, 0xd8, 0xff});
    Turn();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_THAT(answers[3], HasSubstr(R"("id":4,"result":{"content":[{"type":"image")"));
}

TEST_F(McpCaptureTest, ATimeOutWithdrawsTheRequestAndAnUnawaitedPictureReachesNobody)
{
    Request(Capture(1, R"({"camera_pos_x":0})"));
    ASSERT_TRUE(Slot().IsPending());
    now += 10.0;
    Turn();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_THAT(answers[0], HasSubstr(R"("text":"Error: timeout waiting for screenshot"}],"isError":true)"));
    EXPECT_FALSE(Slot().IsPending());

    // A picture the frame gives while nothing is awaited reaches nobody.
    Slot().Answer({0x01});
    Turn();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_FALSE(Slot().HasAnswer());

    // The next capture gets a request of its own and its own picture.
    Request(Capture(2, R"({"camera_pos_x":9})"));
    ASSERT_TRUE(Slot().IsPending());
    EXPECT_EQ(Frame().cameraPosition[0], 9.0f);
    Slot().Answer({0xff, 0xd8, 0xff});
    Turn();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_THAT(answers[1], HasSubstr(R"("id":2,"result":{"content":[{"type":"image")"));
}
} // namespace
} // namespace ke::studio
