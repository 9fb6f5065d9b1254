#pragma once

// Label: a widget whose frame shows one text. It sizes to its content on
// both axes, has no background frame, and its label type picks the text
// colour: Label (1) the style colour TextLabel, any other value opaque
// white; the colour follows every style reload (RefreshStyle).
//
// Binary record: tag 307, version 2: the packed text, the multi-line byte,
// since version 2 the label type byte, then the widget base record; older
// versions leave the label type as it is. Tree keys after the base keys:
// "Text" (written when not empty), "MultiLine" (when true) and "LabelType"
// (the type's registered name, when not Normal; an unknown name keeps the
// current type).
//
// Lua: the class "Label" with the shared widget members and "text",
// "labelType" (a number; any other value raises the binding's argument
// error), "multiLine" and "maxWidth"; on a destroyed label each raises
// "Object is destroyed".
//
// Main thread only.

#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <cstdint>
#include <string>

namespace ke::ui
{

class Label : public Widget
{
public:
    Label();
    explicit Label(Widget* parent);

    uint16_t GetTypeId() const override { return kLabelTypeId; }
    uint64_t GetMemoryUsage() const override;
    void RefreshStyle() override;
    // The stored look, and the bold flag when it is set.
    void ApplyTextStyle() override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
    void XSer(XNode& node) override;

    void SetText(const std::string& text);
    // The window is laid out again only when the value changes.
    void SetMultiLine(bool multiLine);
    void SetMaxWidth(float maxWidth);
    void SetLabelType(uint8_t labelType);

    static void LuaReg(ke::lua::StateView state);

    uint8_t mLabelType = 0;

private:
    void SetDefaults();
};
} // namespace ke::ui
