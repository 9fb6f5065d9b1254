/*
 * Edits a vector of two to four numbers through a row of child inputs, one per component. The
 * components live in mValue and the children in mInputs: PushValues copies values out to the
 * inputs after an assignment or a style pass, and PullValues copies them back before the base
 * class handles a change or a commit. RebuildInputs makes the children match mScalars and
 * mInteger, then ApplyInputsPadding fits them to the vertical sizing of the box. Range, wrap and
 * decimals are kept on the box as well as on the inputs, so an input made later gets the same
 * settings. Both loads fill fields, and the set of inputs catches up when ApplyTextStyle runs.
 */
#include "UI/Widget/Vectorbox.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/XNode/XNode.h"
#include "UI/UI.h"
#include "UI/UILua.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/Panel.h"
#include "UI/Widget/WidgetLuaApi.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace ke::ui
{
namespace
{
// Load tests this number to know which fields a record holds: the padding came with 2, its mode
// with 3, the decimals with 4. A new field needs a higher version, a write in Save after the
// decimals and a guarded read at the same place in Load.
constexpr uint16_t kVectorboxVersion = 4;
constexpr int kMaxDecimals = 17;
constexpr KEType kPropertyModeEnumId = CoreTypeId::UIPropertyMode;
// Indexed by component. The clamp to 4 in RebuildInputs keeps the index inside the array.
constexpr const char* kLabels[4] = {"X", "Y", "Z", "W"};

using ke::lua::Reference;
using Vec2 = TVector2<float>;

uint8_t InputKindOf(bool integer)
{
    return static_cast<uint8_t>(integer ? UIInputType::Int : UIInputType::Float);
}
} // namespace

Vectorbox::Vectorbox()
{
    SetDefaults();
}

Vectorbox::Vectorbox(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

// Runs from both constructors, so the inputs are requested before any value, style or record
// reaches the box.
void Vectorbox::SetDefaults()
{
    mFrame.SetSize({400, 30});
    mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    RebuildInputs();
}

uint64_t Vectorbox::GetMemoryUsage() const
{
    // The sizeof difference adds just the members that this class has on top of Widget.
    uint64_t size = CalcMemoryUsage() + sizeof(Vectorbox) - sizeof(Widget);
    // The base estimate holds the inputs as children already: each adds
    // only its own fields.
    for (const Inputbox* input : mInputs)
        if (input)
            size += input->GetMemoryUsage() - input->CalcMemoryUsage();
    return size;
}

TVector2<float> Vectorbox::GetDefaultPadding(const StyleConfig& config) const
{
    return config.paddingVectorbox;
}

// Appends the input for one component, with a spacer before it unless it is the first. Three
// components give the children i0, sp1, i1, sp2, i2. RebuildInputs finds children by these names
// when it removes them, so the two places must agree on them. Returns null when the input cannot
// be created; the slot then stays empty, which is why the loops over mInputs test for null.
Inputbox* Vectorbox::MakeInput(int index)
{
    if (index > 0)
    {
        auto* spacer = static_cast<Panel*>(AddByType(kPanelTypeId, nullptr, false, true));
        if (spacer)
        {
            spacer->mName = "sp" + std::to_string(index);
            // The panel itself has no width; the gap between two inputs comes from its horizontal
            // margin of 6.
            spacer->mFrame.SetSizeAndSizing({0, 100}, UISizeType::Units, UISizeType::Percent);
            spacer->mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
            spacer->mFrame.SetMarginWithMode({6, 0}, UIPropertyMode::Override);
        }
    }
    auto* input = static_cast<Inputbox*>(AddByType(kInputboxTypeId, nullptr, false, true));
    if (!input)
        return nullptr;
    input->mName = "i" + std::to_string(index);
    input->mFrame.SetSizeAndSizing({50, 100}, UISizeType::Percent, UISizeType::Percent);
    input->SetTextAlign({0.5F, 0.5F});
    input->mFrame.SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    // The input starts with the settings held by the box, because the setters reach only inputs
    // that exist at the time of the call.
    input->ApplyInputType(InputKindOf(mInteger));
    input->SetPrefixLabel(kLabels[index]);
    input->SetFontSize(mFontSize);
    input->SetFontName(mFontName);
    input->SetDecimals(mDecimals);
    // Equal bounds count as no range here, and the new input keeps the limits it was created with.
    if (mRange.a != mRange.b)
    {
        input->mFloatRange = mRange;
        // Integer inputs need whole limits, so the bounds are truncated: a range of 0.5 to 2.5
        // becomes 0 to 2.
        input->mIntRange = {SaturatingInt64(mRange.a), SaturatingInt64(mRange.b)};
    }
    if (mWrap > 0)
        input->mWrap = mWrap;
    return input;
}

// Brings the children in line with mScalars and mInteger and can be called repeatedly: inputs that
// exist are kept and only switched between integer and float, empty slots are filled, and surplus
// inputs are removed with their spacers.
void Vectorbox::RebuildInputs()
{
    // A loaded count may be any byte. It is corrected here, so 0 becomes 2 and 9 becomes 4, and
    // the loops below stay within the four slots.
    mScalars = std::clamp<uint8_t>(mScalars, 2, 4);
    for (int k = 0; k < mScalars; ++k)
    {
        if (mInputs[k])
            mInputs[k]->ApplyInputType(InputKindOf(mInteger));
        else
            mInputs[k] = MakeInput(k);
    }
    for (int k = mScalars; k < 4; ++k)
    {
        if (!mInputs[k])
            continue;
        // The spacer has no pointer of its own in the box, so both children are looked up by name.
        // Going from 4 components to 3 removes sp3 and i3.
        for (const std::string& name : {"sp" + std::to_string(k), "i" + std::to_string(k)})
        {
            Widget* child = FindChildByName(name);
            if (!child)
                continue;
            // Without a UI instance there is nothing to take the deletion, so the child is
            // detached from its parent directly.
            if (UI* ui = UI::Get())
                ui->DeleteWidget(child);
            else
                child->mParent->RemoveChild(child);
        }
        // Cleared here too, so the slot does not depend on OnChildRemoved having run during the
        // removal.
        mInputs[k] = nullptr;
    }
    // MakeInput sets no padding, so new inputs get theirs from this call.
    ApplyInputsPadding();
}

// Sets padding and height of each input from the vertical sizing of the box. With an overriding
// padding of {12, 12}, a box sized by content gives its inputs {12, 12}, while any other sizing
// gives {12, 0}. It must run again whenever the sizing, the padding or the padding mode changes.
void Vectorbox::ApplyInputsPadding()
{
    const bool byContent = mFrame.sizeTypeY == UISizeType::ByContent;
    const bool override = mInputsPaddingMode == UIPropertyMode::Override;
    for (Inputbox* input : mInputs)
    {
        if (!input)
            continue;
        if (byContent)
        {
            // When the height follows the content, vertical padding adds to it, so both axes are
            // used; the other modes leave the padding to the input's default.
            if (override)
                input->mFrame.SetPaddingWithMode(mInputsPadding, UIPropertyMode::Override);
            else
                input->mFrame.SetPaddingMode(UIPropertyMode::Default);
            input->mFrame.SetSizeTypeY(UISizeType::ByContent);
            continue;
        }
        // The input fills the height of the box, so vertical padding is held at zero. The mode is
        // Override even when the box uses default padding, since otherwise the input's default
        // would apply.
        input->mFrame.SetPaddingWithMode({override ? mInputsPadding.x : 0, 0}, UIPropertyMode::Override);
        // Only the height is reset to the full 100 percent; the width stays as it was.
        input->mFrame.SetSize({input->mFrame.size.x, 100});
        input->mFrame.SetSizeTypeY(UISizeType::Percent);
    }
}

// Components without an input keep their previous value in mValue.
void Vectorbox::PullValues()
{
    for (int k = 0; k < 4; ++k)
        if (mInputs[k])
            mValue[k] = static_cast<float>(mInputs[k]->GetNumericValue());
}

void Vectorbox::PushValues()
{
    for (int k = 0; k < 4; ++k)
        if (mInputs[k])
            mInputs[k]->AssignFloatValue(mValue[k]);
}

// RebuildInputs comes first because an input created by it has not yet received its component;
// PushValues then fills old and new inputs alike.
void Vectorbox::ApplyTextStyle()
{
    Widget::ApplyTextStyle();
    RebuildInputs();
    PushValues();
}

ke::lua::Reference Vectorbox::GetLuaValue(lua_State* L) const
{
    // Truncated toward zero and held inside the int32 range of the vectors.
    const auto i = [&](int k) {
        // The value is limited before the cast to int32_t, so 3e9 gives 2147483647 instead of
        // wrapping. A component of -2.9 gives -2.
        return static_cast<int32_t>(std::clamp<int64_t>(SaturatingInt64(mValue[static_cast<size_t>(k)]),
                                                        std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    };
    const auto& v = mValue;
    // The class of the result follows the component count and mInteger: three components give a
    // TVector3 of int32_t or of float.
    switch (mScalars)
    {
    case 2:
        return mInteger ? ke::lua::MakeReference(L, TVector2<int32_t>{i(0), i(1)})
                        : ke::lua::MakeReference(L, TVector2<float>{v[0], v[1]});
    case 3:
        return mInteger ? ke::lua::MakeReference(L, TVector3<int32_t>{i(0), i(1), i(2)})
                        : ke::lua::MakeReference(L, TVector3<float>{v[0], v[1], v[2]});
    case 4:
        return mInteger ? ke::lua::MakeReference(L, TVector4<int32_t>{i(0), i(1), i(2), i(3)})
                        : ke::lua::MakeReference(L, TVector4<float>{v[0], v[1], v[2], v[3]});
    // Reached when a loaded count outside 2 to 4 has not yet been corrected by RebuildInputs; the
    // result is then an empty reference.
    default: return Reference();
    }
}

// The inputs are read before the base class runs, so mValue is already current for whatever it
// does with the change. CommitValue keeps the same order.
void Vectorbox::OnValueChanged()
{
    PullValues();
    Widget::OnValueChanged();
}

void Vectorbox::CommitValue()
{
    PullValues();
    Widget::CommitValue();
}

void Vectorbox::ShowNoValueState(bool show)
{
    for (Inputbox* input : mInputs)
        if (input)
            input->ShowNoValueState(show);
}

// Drops the pointer to an input that leaves the box, which would otherwise dangle. The child is
// only compared, not accessed. The next RebuildInputs fills an emptied slot again if it lies below
// mScalars.
void Vectorbox::OnChildRemoved(const Widget* child)
{
    for (Inputbox*& input : mInputs)
        if (input == child)
            input = nullptr;
}

void Vectorbox::SetSizingY(UISizeType value)
{
    // The base call goes first because ApplyInputsPadding reads the vertical sizing from mFrame.
    Widget::SetSizingY(value);
    ApplyInputsPadding();
}

// Passes the size to existing inputs; those made later take mFontSize in MakeInput.
void Vectorbox::SetFontSize(float factor)
{
    Widget::SetFontSize(factor);
    for (Inputbox* input : mInputs)
        if (input)
            input->SetFontSize(factor);
}

void Vectorbox::SetFontBold(bool bold)
{
    Widget::SetFontBold(bold);
    for (Inputbox* input : mInputs)
        if (input)
            input->SetFontBold(bold);
}

void Vectorbox::SetFontName(const std::string& name)
{
    Widget::SetFontName(name);
    for (Inputbox* input : mInputs)
        if (input)
            input->SetFontName(name);
}

// Replaces the components from a vector, colour or range, whatever mScalars is, then shows them in
// the inputs. The no-value marker returns before mValue is touched, so the last components remain.
// An unsupported type throws before any component changes.
void Vectorbox::SetLuaValue(const Reference& value)
{
    const bool noValue = IsNoValue(value);
    SetShowNoValue(noValue);
    if (noValue)
        return;
    auto& v = mValue;
    // Shared by the two-component vectors and the ranges. The third component is cleared and the
    // fourth is left alone.
    const auto two = [&](float x, float y) {
        v[0] = x;
        v[1] = y;
        v[2] = 0;
    };
    // By the value's own class: a wider vector also reads as a narrower one.
    const KEType type = ke::lua::GetTypeFromSolObj(value);
    if (type == KETypeOf<TVector2<int32_t>>())
    {
        const auto in = value.As<TVector2<int32_t>>();
        two(static_cast<float>(in.x), static_cast<float>(in.y));
    }
    else if (type == KETypeOf<TVector2<float>>())
    {
        const auto in = value.As<TVector2<float>>();
        two(in.x, in.y);
    }
    else if (type == KETypeOf<TVector3<int32_t>>())
    {
        const auto in = value.As<TVector3<int32_t>>();
        // The fourth component has no source in a three-component vector and keeps its value.
        v = {static_cast<float>(in.x), static_cast<float>(in.y), static_cast<float>(in.z), v[3]};
    }
    else if (type == KETypeOf<TVector3<float>>())
    {
        const auto in = value.As<TVector3<float>>();
        v = {in.x, in.y, in.z, v[3]};
    }
    else if (type == KETypeOf<TVector4<int32_t>>())
    {
        const auto in = value.As<TVector4<int32_t>>();
        v = {static_cast<float>(in.x), static_cast<float>(in.y), static_cast<float>(in.z), static_cast<float>(in.w)};
    }
    else if (type == KETypeOf<TVector4<float>>())
    {
        const auto in = value.As<TVector4<float>>();
        v = {in.x, in.y, in.z, in.w};
    }
    else if (type == KETypeOf<Colorf>())
    {
        const auto in = value.As<Colorf>();
        v = {in.r, in.g, in.b, in.a};
    }
    else if (type == KETypeOf<Rangei>())
    {
        const auto in = value.As<Rangei>();
        two(static_cast<float>(in.a), static_cast<float>(in.b));
    }
    else if (type == KETypeOf<Rangef>())
    {
        const auto in = value.As<Rangef>();
        two(in.a, in.b);
    }
    else
    {
        throw std::runtime_error(std::string("Vector::SetValue: invalid value type: ") + KETypeToName(type));
    }
    PushValues();
}

// Accepts an integer or a float range and stores it as float; any other type throws before mRange
// changes. Existing inputs get both forms of the limits, so switching between integer and float
// later needs no new range.
void Vectorbox::LuaSetRange(const Reference& value)
{
    if (value.Is<Rangei>())
        mRange = value.As<Rangei>().ToRange();
    else if (value.Is<Rangef>())
        mRange = value.As<Rangef>();
    else
        throw std::runtime_error("Vectorbox::LuaSetRange: invalid range type");
    for (Inputbox* input : mInputs)
    {
        if (!input)
            continue;
        input->mFloatRange = mRange;
        input->mIntRange = {SaturatingInt64(mRange.a), SaturatingInt64(mRange.b)};
    }
}

void Vectorbox::SetDecimals(int decimals)
{
    // Clamped as int before the narrowing, so 300 becomes 17 instead of wrapping in int8_t. The
    // value -1 stands for the default display.
    const auto clamped = static_cast<int8_t>(std::clamp(decimals, -1, kMaxDecimals));
    if (clamped == mDecimals)
        return;
    mDecimals = clamped;
    for (Inputbox* input : mInputs)
        if (input)
            input->SetDecimals(clamped);
}

void Vectorbox::SetWrap(double wrap)
{
    mWrap = wrap;
    for (Inputbox* input : mInputs)
        if (input)
            input->mWrap = wrap;
}

// Writes its own fields ahead of the base record, in the order in which Load reads them. Changing
// the order breaks existing records.
void Vectorbox::Save(XFile& file) const
{
    file.SaveTypeVer(kVectorboxTypeId, kVectorboxVersion);
    file.WriteUInt8(mScalars);
    file.WriteBool(mInteger);
    for (float component : mValue)
        file.WriteFloat(component);
    file.WriteFloat(mInputsPadding.x);
    file.WriteFloat(mInputsPadding.y);
    file.WriteUInt8(static_cast<uint8_t>(mInputsPaddingMode));
    // The cast stores -1 as the byte 255, and Load casts it back to int8_t to get -1 again.
    file.WriteUInt8(static_cast<uint8_t>(mDecimals));
    Widget::Save(file);
}

void Vectorbox::Load(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kVectorboxTypeId, kVectorboxVersion);
    const uint8_t scalars = file.ReadUInt8();
    const bool integer = file.ReadBool();
    std::array<float, 4> value{};
    for (float& component : value)
        component = file.ReadFloat();
    // Fields that an older record lacks keep the current values of the box: a version 1 record
    // changes neither padding, mode nor decimals.
    TVector2<float> padding = mInputsPadding;
    UIPropertyMode mode = mInputsPaddingMode;
    int8_t decimals = mDecimals;
    if (version >= 2)
    {
        padding.x = file.ReadFloat();
        padding.y = file.ReadFloat();
    }
    if (version >= 3)
        mode = static_cast<UIPropertyMode>(file.ReadUInt8());
    if (version >= 4)
        decimals = static_cast<int8_t>(file.ReadUInt8());
    // The base record follows the fields above in the file, so it can be read only after them. The
    // values wait in locals and are assigned once it has loaded.
    Widget::Load(file);
    // Stored unchecked, as the inputs are not rebuilt here. ApplyTextStyle later calls
    // RebuildInputs, which limits the count, and then pushes mValue.
    mScalars = scalars;
    mInteger = integer;
    mValue = value;
    mInputsPadding = padding;
    mInputsPaddingMode = mode;
    // Goes through the setter so that inputs already present also get the loaded limit.
    SetDecimals(decimals);
}

// Saves or loads the tree form, depending on node.loading. Several keys are left out when they
// hold a default, so the loading half sets each field even if its key is absent, and no earlier
// state of the box survives.
void Vectorbox::XSer(XNode& node)
{
    Widget::XSer(node);
    if (!node.loading)
    {
        if (mScalars != 0)
            node.AddChild("Scalars").value.SetInt64(mScalars);
        if (mInteger)
            node.AddChild("Integer").value.SetBool(true);
        if (std::any_of(mValue.begin(), mValue.end(), [](float c) { return c != 0; }))
        {
            TVector4<float> value{mValue[0], mValue[1], mValue[2], mValue[3]};
            value.XSer(node.AddChild("Value"));
        }
        if (mInputsPadding.x != 0 || mInputsPadding.y != 0)
        {
            TVector2<float> padding = mInputsPadding;
            padding.XSer(node.AddChild("InputsPadding"));
        }
        if (mInputsPaddingMode != UIPropertyMode::Override)
            node.AddChild("InputsPaddingMode")
                .value.SetText(XNode::EnumToStringKEType(kPropertyModeEnumId, static_cast<int64_t>(mInputsPaddingMode)));
        if (mDecimals != -1)
            node.AddChild("Decimals").value.SetInt64(mDecimals);
        return;
    }
    const XNode* scalars = node.FindChild("Scalars");
    // Clamped to a byte before the cast, so 300 becomes 255 and not 44. A missing key gives 0,
    // which RebuildInputs raises to 2.
    mScalars = scalars ? static_cast<uint8_t>(std::clamp<int64_t>(scalars->value.GetInt64(), 0, 255)) : 0;
    const XNode* integer = node.FindChild("Integer");
    mInteger = integer && integer->value.GetBool();
    TVector4<float> value{0, 0, 0, 0};
    if (XNode* child = node.FindChild("Value"))
        value.XSer(*child);
    mValue = {value.x, value.y, value.z, value.w};
    mInputsPadding = {12, 12};
    if (XNode* child = node.FindChild("InputsPadding"))
        mInputsPadding.XSer(*child);
    mInputsPaddingMode = UIPropertyMode::Override;
    if (const XNode* child = node.FindChild("InputsPaddingMode"))
    {
        int64_t mode = 0;
        // If the lookup of the name fails, the mode stays at Override as set above.
        if (XNode::StringToEnumKEType(kPropertyModeEnumId, child->value.GetText().c_str(), mode))
            mInputsPaddingMode = static_cast<UIPropertyMode>(mode);
    }
    const XNode* decimals = node.FindChild("Decimals");
    // The clamp runs on 64 bits, ahead of the cast to int, so a huge stored number cannot wrap
    // into the valid range.
    SetDecimals(static_cast<int>(std::clamp<int64_t>(decimals ? decimals->value.GetInt64() : -1, -1, kMaxDecimals)));
}

// Registers the Lua properties. Each getter and setter passes the box through Live before using
// its fields, and setters that affect the inputs also update the existing ones, so a script sees
// the change without a style pass.
void Vectorbox::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<Vectorbox>(state, "Vectorbox");
    type.Property(
        "scalars",
        [](Vectorbox& box, lua_State* L) { return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(box).mScalars)); },
        [](Vectorbox& box, const Reference& value) {
            Live(box);
            if (value.Type() != LUA_TNUMBER)
                return;
            const int64_t scalars = SaturatingInt64(value.As<double>());
            // Numbers are truncated first, so 3.7 asks for 3 components. A count outside 2 to 4 is
            // ignored rather than clamped, and an unchanged one skips the rebuild.
            if (scalars < 2 || scalars > 4 || scalars == box.mScalars)
                return;
            box.mScalars = static_cast<uint8_t>(scalars);
            box.RebuildInputs();
        });
    type.Property(
        "range", [](Vectorbox& box, lua_State* L) { return ke::lua::MakeReference(L, Live(box).mRange); },
        [](Vectorbox& box, const Reference& value) { Live(box).LuaSetRange(value); });
    type.Property(
        "wrap", [](Vectorbox& box, lua_State* L) { return ke::lua::MakeReference(L, Live(box).mWrap); },
        [](Vectorbox& box, const Reference& value) {
            Live(box);
            box.SetWrap(value.As<double>());
        });
    type.Property(
        "integer", [](Vectorbox& box, lua_State* L) { return ke::lua::MakeReference(L, Live(box).mInteger); },
        [](Vectorbox& box, const Reference& value) {
            Live(box);
            const bool integer = value.As<bool>();
            if (integer == box.mInteger)
                return;
            box.mInteger = integer;
            // Existing inputs change type in place. From now on GetLuaValue also returns the
            // matching integer or float vector class.
            box.RebuildInputs();
        });
    type.Property(
        "value", [](Vectorbox& box, lua_State* L) { return Live(box).GetLuaValue(L); },
        [](Vectorbox& box, const Reference& value) { Live(box).SetLuaValue(value); });
    type.Property(
        "inputsPadding", [](Vectorbox& box, lua_State* L) { return ke::lua::MakeReference(L, Live(box).mInputsPadding); },
        [](Vectorbox& box, const Reference& value) {
            Live(box);
            const Vec2 padding = LuaToVec2(value, "inputsPadding");
            if (padding != box.mInputsPadding)
            {
                box.mInputsPadding = padding;
                box.ApplyInputsPadding();
            }
            // Tested apart from the padding itself, so assigning the padding already in use still
            // switches the mode to Override.
            if (box.mInputsPaddingMode != UIPropertyMode::Override)
            {
                box.mInputsPaddingMode = UIPropertyMode::Override;
                box.ApplyInputsPadding();
            }
        });
    type.Property(
        "inputsPaddingMode",
        [](Vectorbox& box, lua_State* L) {
            return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(box).mInputsPaddingMode));
        },
        [](Vectorbox& box, const Reference& value) {
            Live(box);
            // Any Lua number, a float truncated; anything else raises.
            const int64_t number =
                value.Type() == LUA_TNUMBER ? SaturatingInt64(value.As<double>()) : value.As<lua_Integer>();
            // Only the low 8 bits count, so 257 selects the same mode as 1.
            const auto mode = static_cast<UIPropertyMode>(number & 0xFF);
            if (mode == box.mInputsPaddingMode)
                return;
            box.mInputsPaddingMode = mode;
            box.ApplyInputsPadding();
        });
    type.Property(
        "decimals",
        [](Vectorbox& box, lua_State* L) { return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(box).mDecimals)); },
        [](Vectorbox& box, const Reference& value) {
            Live(box);
            // Limited to the valid range while still 64 bits wide, then passed on as int; 2.7
            // gives 2 decimals.
            box.SetDecimals(static_cast<int>(std::clamp<int64_t>(SaturatingInt64(value.As<double>()), -1, kMaxDecimals)));
        });
    Widget::AddLuaDocs("Vectorbox")
        .AddProperties({
            {"scalars : int", "The number of scalar components (2 to 4)."},
            {"range : Range", "The valid range, applied to every scalar input. Accepts a Range or Rangei."},
            {"wrap : float", "Wrap window applied to every scalar input: >0 wraps via sign-preserving fmod instead of "
                             "clamping to range (360 for euler angles). 0 (default) = clamp. See Inputbox.wrap."},
            {"integer : bool", "Whether the Vectorbox is using integer values."},
            {"value : Vec2|Vec3|Vec4|Vec2i|Vec3i|Vec4i", "The current value of the Vectorbox."},
            {"inputsPadding : Vec2", "Padding inside each scalar input. Y is ignored in fixed-height mode. Assigning "
                                     "it switches inputsPaddingMode to Override."},
            {"inputsPaddingMode : UIPropertyMode",
             "Whether inputsPadding overrides or uses the default Inputbox padding."},
            {"decimals : int", "Display-only decimal limit for the inputs (-1 = default). Stored values keep full "
                               "precision."},
        })
        .PushToLua(state);
}
} // namespace ke::ui
