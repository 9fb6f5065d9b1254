#pragma once

// Selectbox: the drop-down choice among a list of strings. The box shows the
// chosen entry with a down arrow; a press and release on it opens a list
// window under it (above it when there is no room below), one button per
// entry with the chosen one highlighted, cut to 10.5 entries and scrolled to
// the choice when the list is long. Choosing another entry makes it the
// value and fires OnValueChange; the list then closes. No keys.
//
// The choice is kept 0-based (Lua sees it 1-based) and is not range
// checked: an index outside the list shows "no value".
//
// Neither the entries nor the index are saved: the binary record is tag
// 310, version 1, with no fields of its own, then the widget base record;
// the tree form has only the base keys.
//
// Lua: the class "Selectbox" with the shared widget members and "value",
// "valueStr" and "values"; on a destroyed selectbox each raises "Object is
// destroyed".
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ke::ui
{
class Window;

inline constexpr uint16_t kSelectboxTypeId = CoreTypeId::Selectbox;

class Selectbox : public Widget
{
public:
    Selectbox();
    explicit Selectbox(Widget* parent);

    uint16_t GetTypeId() const override { return kSelectboxTypeId; }
    uint64_t GetMemoryUsage() const override;
    void RefreshStyle() override;
    // The stored look; with the background frame off the box keeps its own
    // fill, which is no background frame. Then the text of the index.
    void ApplyTextStyle() override;
    ke::lua::Reference GetLuaValue(lua_State* L) const override;
    void OnHover() override;
    void OnHoverEnd() override;
    void OnFocus() override;
    void OnFocusEnd() override;
    void OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t button) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* frame, TVector2<float> position) override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;

    // The Lua `value` setter: a number (1-based, truncated toward zero);
    // UI.NoValue shows "(mixed values)" and keeps the choice; anything else
    // raises "Selectbox::SetValue : Invalid value type". No event.
    void SetLuaValue(const ke::lua::Reference& value) override;
    // The first entry equal to the text becomes the choice; none: no change.
    void SetValueStr(const std::string& text);
    void SetValues(std::vector<std::string> values);
    const std::vector<std::string>& GetValues() const { return mValues; }
    // The chosen entry, empty when the index lies outside the list.
    std::string GetValueStr() const;
    int64_t GetIndex() const { return mIndex; }
    void SetIndex(int64_t index) { mIndex = index; }
    // A list button's press: another entry becomes the choice and fires
    // OnValueChange; the chosen one changes nothing.
    void ChooseEntry(int64_t index);

    void SetShownText(const std::string& text);
    void RefreshText();
    void CommitIndex();
    // The open list window, or null.
    Window* GetListWindow() const;

    static void LuaReg(ke::lua::StateView state);

    UIFrame* GetTextFrame() const { return mTextFrame; }
    UIFrame* GetArrowFrame() const { return mArrowFrame; }

private:
    void SetDefaults();
    void OpenList();
    // The width of the entry in the regular font at the box's text size, in
    // pixels.
    float EntryWidthPx(const std::string& entry) const;

    int64_t mIndex = 0;
    std::vector<std::string> mValues;
    UIFrame* mArrowFrame = nullptr;
    UIFrame* mTextFrame = nullptr;
    std::weak_ptr<Widget> mListWindow;
    bool mCloseOnRelease = false;
};
} // namespace ke::ui
