#include "UI/UIFrame.h"

#include "UI/Widget/Widget.h"

#include <algorithm>

namespace ke::ui
{
UIFrame* UIFrame::AddSubFrame()
{
    return InsertSubFrame(false);
}

UIFrame* UIFrame::AddSubFrameFront()
{
    return InsertSubFrame(true);
}

UIFrame* UIFrame::InsertSubFrame(bool front)
{
    NotifyChanged();
    auto frame = std::make_unique<UIFrame>();
    frame->parent = this;
    frame->owner = owner;
    UIFrame* added = frame.get();
    subFrames.push_back(std::move(frame));
    children.insert(front ? children.begin() : children.end(), added);
    return added;
}

void UIFrame::RemoveDrawChild(const UIFrame* frame)
{
    const auto found = std::find(children.begin(), children.end(), frame);
    if (found == children.end())
        return;
    children.erase(found);
    NotifyChanged();
}

void UIFrame::NotifyChanged()
{
    if (visible && owner)
        owner->MarkLayoutDirty();
}

bool UIFrame::IsVisible() const
{
    return visible && (!owner || owner->IsVisible());
}

uint64_t UIFrame::CalcMemoryUsage(const Widget* widget) const
{
    uint64_t bytes = sizeof(UIFrame);
    for (const UIFrame* child : children)
        if (child->owner == widget)
            bytes += child->CalcMemoryUsage(widget);
    return bytes;
}
} // namespace ke::ui
