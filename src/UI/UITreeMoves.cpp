// Moves of a widget into a container or after a sibling, refusing every
// move that would break the tree.

#include "UI/UI.h"

#include "UI/Widget/Widget.h"

#include <vector>

namespace ke::ui
{
namespace
{
bool IsContainerWidget(const Widget& widget)
{
    return const_cast<Widget&>(widget).GetChildFrame() && !widget.IsInputGroup();
}

// The widget's self reference keeps it alive across the detach; the insert
// gives the subtree its new parent's window.
void Reinsert(Widget* widget, Widget* parent, Widget* after)
{
    Widget* oldParent = widget->mParent;
    oldParent->DetachChild(widget);
    oldParent->MarkLayoutDirty();
    parent->InsertChildAfter(widget, after);
    parent->MarkLayoutDirty();
}
} // namespace

int UI::NestingOf(const Widget& widget)
{
    int nesting = 0;
    for (const Widget* up = widget.mParent; up; up = up->mParent)
        ++nesting;
    return nesting;
}

bool UI::FitsAtNesting(const Widget& subtree, int nesting)
{
    // Level by level, so that the walk itself needs no stack.
    std::vector<const Widget*> level{&subtree};
    std::vector<const Widget*> next;
    for (; !level.empty(); ++nesting)
    {
        if (nesting > kMaxNesting)
            return false;
        next.clear();
        for (const Widget* widget : level)
            for (const auto& child : widget->mChildren)
                next.push_back(child.get());
        level.swap(next);
    }
    return true;
}

bool UI::CanMoveWidgetInto(const Widget* widget, const Widget* target)
{
    return widget && target && widget != target && widget->GetTypeId() != kWindowTypeId && widget->mParent &&
           !widget->HasInputGroupAncestor() && IsContainerWidget(*target) && !widget->ContainsDescendant(target) &&
           FitsAtNesting(*widget, NestingOf(*target) + 1);
}

bool UI::MoveWidgetInto(Widget* widget, Widget* target)
{
    if (!CanMoveWidgetInto(widget, target))
        return false;
    Reinsert(widget, target, nullptr);
    return true;
}

bool UI::MoveWidgetAfter(Widget* widget, Widget* sibling)
{
    if (!widget || !sibling || widget == sibling || !widget->mParent)
        return false;
    Widget* parent = sibling->mParent;
    if (!parent || parent == widget || widget->GetTypeId() == kWindowTypeId ||
        sibling->GetTypeId() == kWindowTypeId || widget->HasInputGroupAncestor() || !IsContainerWidget(*parent) ||
        widget->ContainsDescendant(parent) || widget->ContainsDescendant(sibling) ||
        !FitsAtNesting(*widget, NestingOf(*sibling)))
        return false;
    Reinsert(widget, parent, sibling);
    return true;
}
} // namespace ke::ui
