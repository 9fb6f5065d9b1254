// The MCP's local screenshot and the render frame: a request that the tool
// made active is handed to the frame (Context::mMCPCapture) after the MCP's
// turn; the frame answers after present, and the next turn hands the JPEG
// bytes or the failure back. An answer counts only while the request that
// asked for it is still active; a request the MCP dropped (its time-out) is
// withdrawn from the frame.

#include "Studio/App/Context.h"
#include "Studio/Mcp/Mcp.h"
#include "Studio/Mcp/McpSessions.h"

#include <algorithm>

namespace ke::studio::detail
{
void DeliverLocalCapture(MCP& mcp)
{
    ScreenshotRequest& frame = GetContext().mMCPCapture;
    if (!frame.answered)
        return;
    frame.answered = false;
    std::vector<uint8_t> bytes = std::move(frame.result);
    std::string error = std::move(frame.error);
    frame.result.clear();
    frame.error.clear();
    if (!mcp.GetScreenshotRequest().active)
        return;
    if (!error.empty())
        mcp.OnScreenshotFailed(error);
    else
        mcp.OnScreenshotCaptured(std::string(bytes.begin(), bytes.end()));
}

void SubmitLocalCapture(const MCP& mcp)
{
    ScreenshotRequest& frame = GetContext().mMCPCapture;
    const McpScreenshotRequest& request = mcp.GetScreenshotRequest();
    if (!request.active)
    {
        frame.pending = false;
        return;
    }
    if (frame.pending || frame.answered)
        return;
    ScreenshotRequest next;
    next.pending = true;
    next.maxWidth = request.maxWidth;
    next.maxHeight = request.maxHeight;
    next.quality = request.jpegQuality;
    std::copy(request.cameraPosition, request.cameraPosition + 3, next.cameraPosition.begin());
    std::copy(request.cameraRotation, request.cameraRotation + 3, next.cameraRotation.begin());
    next.hasTarget = request.hasTarget;
    if (request.hasTarget)
        next.targetId = Guid::FromHexString(request.targetId);
    next.targetDistance = request.targetDistance;
    next.hasHint = request.hasHints;
    std::copy(request.targetHint, request.targetHint + 3, next.hint.begin());
    next.radius = request.targetRadius;
    frame = std::move(next);
}
} // namespace ke::studio::detail
