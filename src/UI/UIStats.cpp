// The UI manager's statistics: the per-window rows of UI.GetUIStats and the
// UI's share of the application's memory report.

#include "Core/Misc/MemoryUsageReport.h"
#include "UI/Atlas.h"
#include "UI/UI.h"
#include "UI/UIDrawList.h"
#include "UI/UIFont.h"
#include "UI/UIMeshObject.h"
#include "UI/UIServerContext.h"
#include "UI/Window.h"

#include <cstdint>
#include <string>

namespace ke::ui
{
namespace
{
// Drops the fraction instead of rounding: 0.0000129 s is 12.9 microseconds and gives "12", and
// anything under one microsecond shows as "0".
std::string Microseconds(double seconds)
{
    return std::to_string(static_cast<int64_t>(seconds * 1000000));
}

// The windows that enclose the widget, innermost first, and their number.
const Window* OutermostWindow(const Widget& widget, int& depth)
{
    const Window* outermost = nullptr;
    depth = 0;
    // The walk starts at the parent, so a window passed in is not counted itself. With no window
    // above it the result is null and depth 0; a window inside a sub-window of a top-level window
    // gets depth 2.
    for (const Widget* up = widget.mParent; up; up = up->mParent)
        if (const auto* window = dynamic_cast<const Window*>(up))
        {
            outermost = window;
            ++depth;
        }
    return outermost;
}
} // namespace

// Each top-level window's row is followed by the rows of all sub-windows whose outermost window it
// is. These keep the order of mSubWindows, so a deeper one is indented by its depth but need not
// stand right below its direct parent.
std::vector<std::array<std::string, 9>> UI::GetUIStats() const
{
    const auto row = [this](const Window& window, int depth) {
        std::string name = window.mName;
        if (name.empty())
            name = window.IsPopup() ? "(unnamed popup)" : "(unnamed window)";
        if (depth > 0)
            name = std::string(2 * static_cast<size_t>(depth), ' ') + "\u2514 " + name;
        const bool visible = window.IsVisible();
        // The cells carry no titles, so a reader knows them by position alone. The state and draw
        // count cells depend on visibility; times and triangle counts are given as last stored,
        // even for a hidden window.
        return std::array<std::string, 9>{
            name,
            visible && (window.mDirtyAny || mAlwaysRedraw) ? "redraw" : "",
            visible ? "visible" : "",
            Microseconds(window.mUpdateTime),
            Microseconds(CUIServerContext::GetWindowUpdateTime(window.mGuid)),
            std::to_string(window.mTriangleCount),
            Microseconds(window.mPrerenderTime),
            std::to_string(window.mFrameTriangles),
            std::to_string(visible ? window.mDrawCount : 0),
        };
    };
    std::vector<std::array<std::string, 9>> rows;
    for (const std::shared_ptr<Window>& window : mWindows)
    {
        rows.push_back(row(*window, 0));
        for (const Window* sub : mSubWindows)
        {
            int depth = 0;
            if (OutermostWindow(*sub, depth) == window.get())
                rows.push_back(row(*sub, depth));
        }
    }
    return rows;
}

void UI::CollectMemoryStats(MemoryUsageReport& report) const
{
    report.uiBytes += sizeof(UI);
    for (const std::shared_ptr<Window>& window : mWindows)
        report.uiBytes += window->GetMemoryUsage();

    // The atlas and each of the three fonts may be absent and then add nothing.
    uint64_t fonts = mAtlas ? mAtlas->MemorySize() : 0;
    for (const std::unique_ptr<UIFont>* font : {&mFontRegular, &mFontBold, &mFontGame})
        if (*font)
            fonts += (*font)->MemorySize();
    report.AddBytes("UI Fonts/Atlas", fonts);
    // The style map that scripts change the look through.
    report.AddBytes("Config (UI)", mConfig.config.MemorySize());

    uint64_t meshBytes = 0;
    uint64_t meshes = 0;
    // A list that is null or has no mesh object adds neither bytes nor an item. A window whose
    // draw list and frame buffer list both hold one counts as two items.
    const auto count = [&](const UIDrawList* list) {
        if (list && list->meshObject.object)
        {
            meshBytes += list->meshObject.object->GetMemoryUsage();
            ++meshes;
        }
    };
    for (const std::shared_ptr<Window>& window : mWindows)
    {
        count(window->mDrawList.get());
        count(window->mFrameBufferList.get());
    }
    report.AddBytes("UI Render Objects", meshBytes);
    report.AddItems("UI Render Objects", meshes);
}
} // namespace ke::ui
