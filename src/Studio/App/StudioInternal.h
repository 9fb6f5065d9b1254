#pragma once

// Shared inside Studio/App only.

#include "Studio/App/TimerScope.h"
#include "Core/UI/WindowSystem.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ke
{
class CameraView;
class ConfigMapBasic;
} // namespace ke

namespace ke::studio::detail
{
// The frame-rate cap of the throttle, in frames per second (0: none): a
// process that runs a client (or no server) takes the client cap; a server
// on the null adapter takes its busy cap while clients are connected and its
// idle cap otherwise; a server that renders takes the rendering cap.
struct ThrottleCaps
{
    int32_t maxNullRendererServer = 30;
    int32_t idleNullRendererServer = 10;
    int32_t maxRenderingServer = 30;
    int32_t maxClient = 0;
};
int32_t SelectFrameCap(const ThrottleCaps& caps, bool runsServer, bool runsClient, bool nullRenderer,
                       bool clientsConnected);

// What one throttle sees of the process.
struct ThrottleInput
{
    bool runsServer = false;
    bool runsClient = true;
    bool nullRenderer = false;
    // The server's connected-client count; none without a server object.
    std::optional<uint32_t> serverClients;
    // Frames of at least 1/minimumRate s as well (0: no minimum).
    int32_t minimumRate = 0;
};

// The throttle's state over a clock (seconds) and a sleeper that tests
// replace. The budget of a frame runs from the end of the previous step
// (after its sleep); the first step measures from its own start. A sleep is
// 1 ms shorter than the rest of the budget. The delay note is written once
// per throttle, and a server's client report at most every 20 s, the first
// at once.
class FrameThrottle
{
public:
    using Clock = std::function<double()>;
    using Sleeper = std::function<void(double seconds)>;

    FrameThrottle(const ThrottleCaps& caps, Clock clock, Sleeper sleeper);
    // Returns the seconds asked of the sleeper (0 when none).
    double Step(const ThrottleInput& input);

private:
    ThrottleCaps mCaps;
    Clock mClock;
    Sleeper mSleeper;
    double mLastFrameTime;
    double mLastRateReport;
    bool mDelayNotePending = true;
};
// World links on their way to the client. A ready client takes every link
// unchanged; before that a world link is held in its canonical form (latest
// wins, "World link '{}' arrived before the client is ready - holding it")
// and any other text is dropped ("Dropping link '{}': no client to open it
// and not a world link"); links reach the log only redacted.
using LinkSink = std::function<void(const std::string& link)>;
void DeliverWorldLink(std::string& held, const LinkSink& readyClient, const std::string& link);
// Moves the held link (if any) to the client.
void HandOverHeldWorldLink(std::string& held, const LinkSink& client);
// The link events of one polled event: the world-link event's link goes to
// `deliver` and the event stays an ordinary one (false); a dropped text
// that is a URL goes to `deliver` (a world link in its canonical form) or
// is ignored, and is consumed (true); other events are left alone (false).
bool HandleLinkEvent(const PolledEvent& polled, const LinkSink& deliver);

// The lifecycle watch's handler; `user` is the Studio.
void OnAppLifecycleEvent(AppLifecycleEvent event, void* user);

// The camera's pose kept in the configuration: "Camera/Position" and
// "Camera/Rotation" (Euler degrees), each a Vec3f. A key that is missing,
// holds another type or has a component that is not a finite number (the
// file may come from another program) leaves its half of the pose as it is.
void ApplySavedCameraPose(const ConfigMapBasic& config, CameraView& camera);
} // namespace ke::studio::detail
