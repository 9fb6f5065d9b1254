// The relative mouse mode of a drag-scrub (see UI.h).

#include "Core/UI/Input.h"
#include "UI/UI.h"

namespace ke::ui
{
void UI::BeginScrub(TVector2<float> position)
{
    if (mScrubbing)
        return;
    mScrubCursorPos = position;
    mScrubbing = true;
    Input::Instance().SetRelativeMouseMode(true);
}

void UI::EndScrub()
{
    if (!mScrubbing)
        return;
    mScrubbing = false;
    Input& input = Input::Instance();
    input.SetRelativeMouseMode(false);
    input.WarpMouse(mScrubCursorPos);
}
} // namespace ke::ui
