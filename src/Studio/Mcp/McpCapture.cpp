// The MCP's local screenshot and the render frame: a request that the tool
// made active is handed to the frame (the context's MCP capture) after the
// MCP's turn; the frame answers after present, and the next turn hands the
// JPEG bytes or the failure back. An answer counts only while the request that
// asked for it is still active; a request the MCP dropped (its time-out) is
// withdrawn from the frame.

#include "Studio/App/Context.h"
#include "Studio/Mcp/Mcp.h"
#include "Studio/Mcp/McpSessions.h"

#include <algorithm>
#include <optional>

namespace ke::studio::detail
{
void DeliverLocalCapture(MCP& mcp)
{
    std::optional<ScreenshotAnswer> answer = GetContext().GetMCPCapture().TakeAnswer();
    if (!answer || !mcp.GetScreenshotRequest().active)
        return;
    if (!answer->error.empty())
        mcp.OnScreenshotFailed(answer->error);
    else
        mcp.OnScreenshotCaptured(std::string(answer->bytes.begin(), answer->bytes.end()));
}

void SubmitLocalCapture(const MCP& mcp)
{
    ScreenshotSlot& frame = GetContext().GetMCPCapture();
    const McpScreenshotRequest& request = mcp.GetScreenshotRequest();
    if (!request.active)
    {
        frame.Withdraw();
        return;
    }
    if (frame.IsPending() || frame.HasAnswer())
        return;
    ScreenshotRequest next;
    next.maxWidth = request.maxWidth;
    next.maxHeight = request.maxHeight;
    next.quality = request.jpegQuality;
    next.keepsOwnCamera = request.useCurrentView;
    std::copy(request.cameraPosition, request.cameraPosition + 3, next.cameraPosition.begin());
    std::copy(request.cameraRotation, request.cameraRotation + 3, next.cameraRotation.begin());
    next.hasTarget = request.hasTarget;
    if (request.hasTarget)
        next.targetId = Guid::FromHexString(request.targetId);
    next.targetDistance = request.targetDistance;
    next.hasHint = request.hasHints;
    std::copy(request.targetHint, request.targetHint + 3, next.hint.begin());
    next.radius = request.targetRadius;
    frame.Submit(next);
}
} // namespace ke::studio::detail
