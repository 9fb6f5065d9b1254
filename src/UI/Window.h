#pragma once

// Window: the scripted window, a widget of type 302 whose frame holds its
// children. So far it carries what widget events need of it: its script
// object (`mLuaObj`, the table its script returned) with the lookup of a
// handler by name, and the layout and redraw flags that its widgets' setters
// raise; and the parts it draws and keeps with: its draw list (a new one,
// enabled, without clip table), the list that shows its frame buffer, its
// scroll bars and its named assets.
//
// The destructor runs the widget's destroy step when nobody did before, then
// frees the window's own members.
//
// The lookup: a window with a script object looks only there (a missing
// field finds nothing); a window without one searches, when asked to, its
// popup owner, else the window it sits in, and tells which window's object
// was used.
//
// Main thread only.

#include "Core/Asset/AssetLink.h"
#include "Core/Script/Bind/LuaBind.h"
#include "UI/UIDrawList.h"
#include "UI/UIScroll.h"
#include "UI/Widget/Widget.h"

#include <memory>
#include <string>
#include <vector>

namespace ke::ui
{
class UI;

// One named asset of a window. A move leaves the source with an empty name
// and an empty link.
struct WindowAssetEntry
{
    WindowAssetEntry() = default;
    WindowAssetEntry(std::string entryName, AssetLink entryLink);
    WindowAssetEntry(WindowAssetEntry&& other) noexcept;
    WindowAssetEntry& operator=(WindowAssetEntry&& other) noexcept;

    std::string name;
    // Declared last, so it is released first.
    AssetLink link;
};

class Window : public Widget
{
public:
    // The manager may be null (tests, tools); a null parent makes a
    // top-level window.
    Window(UI* ui, Widget* parent);
    ~Window() override;

    uint16_t GetTypeId() const override { return kWindowTypeId; }
    UIFrame* GetChildFrame() override { return &mFrame; }
    // Each sets its flag here and on every enclosing window.
    void MarkLayoutDirty() override;
    void MarkRedraw() override;

    // The function `name` of the script object; empty when there is none.
    // `used`, when given, receives the window whose object was searched last.
    ke::lua::Function GetLuaFunction(const std::string& name, bool searchOwner, Window** used = nullptr);
    // The class "Window" with the shared widget members and their
    // documentation; after Widget::LuaReg.
    static void LuaReg(ke::lua::StateView state);

    // Drops the script object (the Lua state is about to go).
    void ResetScript();

    UIScroll* GetScroll() override { return mScroll.get(); }

    std::unique_ptr<UIDrawList> mDrawList = std::make_unique<UIDrawList>();
    std::unique_ptr<UIDrawList> mFrameBufferList;
    std::vector<WindowAssetEntry> mAssets;
    ke::lua::Reference mLuaObj;
    std::shared_ptr<Window> mPopupOwner;
    bool mLayoutDirty = true;
    bool mRedrawDirty = false;
    std::unique_ptr<UIScroll> mScroll;
};
} // namespace ke::ui
