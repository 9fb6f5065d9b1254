// The drag preview's label.

#include "UI/UI.h"

#include "UI/Widget/Label.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <algorithm>

namespace ke::ui
{
// Null if the parent adds no label. The result shares ownership with the widget's own pointer, and
// the label is sized by its content on both axes.
std::shared_ptr<Label> UI::AddDragLabel(Widget& parent)
{
    Widget* added = parent.AddByType(kLabelTypeId, nullptr, false, true);
    if (!added)
        return nullptr;
    auto label = std::static_pointer_cast<Label>(added->mSharedPtr);
    label->mFrame.SetSize({0, 0});
    label->mFrame.SetSizeTypeX(UISizeType::ByContent);
    label->SetSizingY(UISizeType::ByContent);
    label->mFrame.SetEndLine(true);
    label->SetFontSize(1.0F);
    // Override makes the zero margin and padding count as set values instead of Default ones.
    label->mFrame.SetMargin({0, 0});
    label->mFrame.SetMarginMode(UIPropertyMode::Override);
    label->SetPadding({0, 0});
    label->SetPaddingMode(UIPropertyMode::Override);
    return label;
}
} // namespace ke::ui
