#pragma once

// Header: a collapsible section: a bar with an arrow glyph and a title
// above a content frame that holds the children. A click that starts and
// ends on the bar folds the content away or shows it again; with a Ctrl
// key held every sibling header takes the new state too. OnPress fires
// after the toggle; no value event.
//
// Binary record: tag 304, version 1: the packed title text, the collapsed
// byte, then the widget base record. Tree keys after the base keys:
// "Collapsed" (when true) and "Text" (the title, when not empty). Loaded
// state is shown at once.
//
// Lua: the class "Header" with the shared widget members and "text" and
// "collapsed"; on a destroyed header each raises "Object is destroyed".
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <cstdint>
#include <string>

namespace ke::ui
{
inline constexpr uint16_t kHeaderTypeId = CoreTypeId::Header;

class Header : public Widget
{
public:
    Header();
    explicit Header(Widget* parent);

    uint16_t GetTypeId() const override { return kHeaderTypeId; }
    uint64_t GetMemoryUsage() const override;
    UIFrame* GetChildFrame() override { return mContent; }
    void RefreshStyle() override;
    // The stored look, with the header's own fill over the background
    // frame's.
    void ApplyTextStyle() override;
    // The bar lights up while the pointer is over it, its arrow or title.
    void OnSubFrameHover(const UIFrame* frame) override;
    void OnSubFrameHoverEnd(const UIFrame* frame) override;
    void OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t button) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* frame, TVector2<float> position) override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
    void XSer(XNode& node) override;

    void SetCollapsed(bool collapsed);

    static void LuaReg(ke::lua::StateView state);

    UIFrame* GetBar() const { return mBar; }
    UIFrame* GetArrow() const { return mArrow; }
    UIFrame* GetTitle() const { return mTitle; }

    bool mPressed = false;
    bool mCollapsed = false;

private:
    void SetDefaults();
    void UpdateCollapsed();
    // The manager's hovered frame is the bar, the arrow or the title.
    bool IsBarHovered() const;

    UIFrame* mBar = nullptr;
    UIFrame* mArrow = nullptr;
    UIFrame* mTitle = nullptr;
    UIFrame* mContent = nullptr;
};
} // namespace ke::ui
