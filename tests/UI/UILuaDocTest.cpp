// The record of the class "UI": its entries in their order, a few of them
// in full, and an entry for every member the class binds.

#include "UILuaFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::test::UILuaFixture;

// Every check here is a Lua chunk that walks docs.Classes.UI and folds what it finds into one
// string, which the C++ side compares with literal text. The base fixture's SetUp has already
// registered the client form, the one that publishes this record, so the tests read it at once and
// need no Register call. Two tests hold the record against expected names and texts; the last goes
// the other way, from the members bound in UIClass to the names in the record.
class UILuaDocTest : public UILuaFixture
{
};

// The names of the record's entries, in record order, each followed by a
// blank.
const char* kPropertyNames =
    "Key KeyDown KeyUp alwaysRedraw useFrameBuffers NoValue WidgetTypes PropertyNames PropertyMode "
    "WidgetEvent WidgetEventName PosType PosTypeList SizeType TextAlign InputType InputTypeList "
    "ButtonType ButtonTypeName ButtonTypeList SliderType SliderTypeList LabelType LabelTypeList "
    "TextureScaleModeList ";
// The last row ends in a blank as well, because the Lua side appends one after table.concat.
// Adjacent literals join with nothing between them, so a row without its closing blank would fuse
// two names.
const char* kFunctionNames =
    "AddPanel AddButton AddButtonPanel AddLabel AddHeader AddCheckbox AddInputbox AddVectorbox AddSlider "
    "AddSelectbox AddColorbox AddSeparator AddGraph AddWidget CloneWidget DeleteWidget DeleteWidgets "
    "SelectedWidget HoveredWidget SelectWidget FocusWidget ClickWidget CanMoveWidgetInto MoveWidgetInto "
    "MoveWidgetBy AddWindow DeleteWindow GetWindows ExternalDragBegin ExternalDragMove ExternalDragEnd "
    "SetDragLabel WindowByName AddSubWindow OpenWindow CloseWindow ToggleWindow CloseAllWindows "
    "ClosePopups FocusWindow BringToFront PopupWindow GetCfg GetCfgAll SetCfg ResetCfg SetUserScale "
    "GetUserScale GetUIScale SetUseDisplayScale GetUseDisplayScale GetSafeAreaInsets GetUIStats "
    "GetUIGlyphs SaveUI LoadUI ResetLua OpenLuaFile OpenWindowLuaFile DebugWidgetInfo DebugFrameInfo "
    "GetDebugFrame SetDebugFrame OpenLuaFileAtWidgetFunction AutoCreateLuaFileForWindow OnColorPick "
    "IsNoValue ";

TEST_F(UILuaDocTest, EntriesAreInRecordOrder)
{
    // Reads as onServer true, onClient true, isDeprecated false, then 25 properties and 67
    // functions. A new entry changes a count here and one of the name lists above.
    EXPECT_EQ(Eval<std::string>("local c = docs.Classes.UI return tostring(c.onServer) .. tostring(c.onClient) .. "
                                "tostring(c.isDeprecated) .. #c.properties .. ' ' .. #c.functions"),
              "truetruefalse25 67");
    EXPECT_EQ(Eval<std::string>("local t = {} for _, p in ipairs(docs.Classes.UI.properties) do t[#t + 1] = p.name "
                                "end return table.concat(t, ' ') .. ' '"),
              kPropertyNames);
    EXPECT_EQ(Eval<std::string>("local t = {} for _, f in ipairs(docs.Classes.UI.functions) do t[#t + 1] = f.name "
                                "end return table.concat(t, ' ') .. ' '"),
              kFunctionNames);
}

TEST_F(UILuaDocTest, EntriesCarryTheirAnnotationsAsPublished)
{
    // One line per entry: readonly flag or parameters and returns, then
    // the text.
    const char* describe =
        "local function entry(list, name) for _, e in ipairs(list) do if e.name == name then return e end end end "
        "local function side(list) local t = {} for _, p in ipairs(list) do "
        "t[#t + 1] = (p.name and (p.name .. ':') or '') .. p.type end return table.concat(t, ',') end "
        "local c = docs.Classes.UI "
        "local function f(name) local e = entry(c.functions, name) "
        "return name .. '(' .. side(e.params) .. ') ' .. side(e.returns) .. ' ' .. e.description end "
        "local function p(name) local e = entry(c.properties, name) "
        "return name .. ' ' .. tostring(e.readonly) .. ' ' .. e.description end ";
    struct Case
    {
        // Appended to the helper text above, so it can call the locals f and p defined there.
        const char* chunk;
        const char* expected;
    };
    // For MoveWidgetBy, side() joins the parameters to "widget:Widget,delta:integer" and gives an
    // empty string for the returns, which is why two blanks stand before its text. A return
    // without a name shows its type alone, as "bool|any" does for IsNoValue.
    const Case cases[] = {
        {"return p('NoValue')", "NoValue true Sentinel meaning 'no value / mixed values' (e.g. multi-selection "
                                "editing). Test with UI.IsNoValue(v)."},
        {"return p('Key')", "Key false Current key-held state, indexed by key name (e.g. UI.Key.Ctrl, UI.Key.Shift). "
                            "Read-only."},
        {"return f('MoveWidgetBy')", "MoveWidgetBy(widget:Widget,delta:integer)  Shifts widget by delta positions "
                                     "among its siblings."},
        {"return f('IsNoValue')", "IsNoValue(value:any) bool|any Tests for the UI.NoValue sentinel: returns the "
                                  "sentinel itself if value is one, false otherwise."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval<std::string>(std::string(describe) + c.chunk), c.expected) << c.chunk;
}

// Walks UIClass and collects each function, table or userdata whose key has no entry; plain
// strings, numbers and "new" are passed over. Properties and functions share one name set, so an
// entry of either kind satisfies the check. The five names in the ipairs list are looked up on the
// UI object instead and are reported when they read as nil. The result is sorted because pairs has
// no fixed order.
TEST_F(UILuaDocTest, EveryBoundMemberHasAnEntry)
{
    // RelativeTo and RelativeToList are left out of the record.
    EXPECT_EQ(Eval<std::string>(
                  "local names = {} local c = docs.Classes.UI "
                  "for _, e in ipairs(c.properties) do names[e.name] = true end "
                  "for _, e in ipairs(c.functions) do names[e.name] = true end "
                  "local missing = {} "
                  "for k, v in pairs(UIClass) do "
                  "  if (type(v) == 'function' or type(v) == 'table' or type(v) == 'userdata') and not names[k] "
                  "     and k ~= 'new' then missing[#missing + 1] = k end end "
                  "for _, k in ipairs({'Key', 'KeyDown', 'KeyUp', 'alwaysRedraw', 'useFrameBuffers'}) do "
                  "  if UI[k] == nil then missing[#missing + 1] = k end end "
                  "table.sort(missing) return table.concat(missing, ' ')"),
              "RelativeTo RelativeToList");
}
} // namespace
