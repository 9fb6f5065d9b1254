// The render phase of a frame: start the graphics frame, draw the views of
// the sides that exist, present. Nothing is drawn or presented while the
// application is in the background.

#include "Studio/App/Studio.h"
#include "Studio/App/StudioInternal.h"

namespace ke::studio
{
void Studio::RenderFrame()
{
    const detail::TimerScope scope("ZIDu/Render Frame");
    if (mInBackground || !GetAdapter())
        return;
    {
        const detail::TimerScope start("ZIDu/Render Start Frame");
        GetAdapter()->BeginFrame();
    }
    // The views are drawn by the client or the server; neither exists in
    // this build, so the frame presents without a view.
    {
        const detail::TimerScope present("ZIDu/Render Present");
        GetAdapter()->Present(nullptr);
    }
}
} // namespace ke::studio
