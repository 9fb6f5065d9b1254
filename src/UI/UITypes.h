#pragma once

// The UI's records in the KEType registry. RegisterUITypes registers the
// enumerations of the frame record with their value names, which window
// files use in the tree form: 400 "UIPosType", 401 "UISizeType",
// 402 "UIPropertyMode", 403 "UITextAlign", 405 "UIInputType",
// 406 "UIButtonType", 407 "UISliderType", 409 "UILabelType" (their names
// and values are those of the UI's name tables), 410 "UIRelativeTo", and,
// without a registry name, 408 (texture scale mode), 411 (align),
// 412 (justify), 413 (overflow); and 404 "WidgetEvent" with "None" and its
// seventeen event names. Id 313 ("Rangebox") stays unregistered.
//
// Widget classes, 300 (the base) to 312, 334 and 335, held by shared
// reference: Create makes a free-standing widget of the class (a window
// gets the published manager, which takes loaded window files into its
// list), Destroy releases the reference and destroys the widget when it
// was the last one (a loaded subtree owns itself otherwise), Copy shares
// it; binary and tree forms are the class's Save/Load and XSer; Lua gets
// the widget as its own class and gives back only a userdata of exactly
// that class (any widget for the base); referenced assets and memory size
// are CollectAssets and GetMemoryUsage. The creatable classes are also
// AddByType's.
//
// The script objects 314 "UI", 320 to 322 (the key tables), 323
// "UINoValue" and 327 "UISize" are held by shared reference without a
// Create: Destroy/Copy release/share it, Lua gets the object as its class
// (nil for an empty reference), and a userdata of the class comes back as
// the same object (shared) or a copy (held by value, as UI.NoValue is).
// 326 "WidgetLuaEvent", the record itself, has its binary record, tree
// form and Lua conversion by copy.
//
// It also registers the records held by shared reference with their binary
// and tree forms: 315 "UIGlyph", 317 "Atlas" (with its texture as
// referenced asset and its memory size), 324 "UIFrameTexture" and
// 325 "UIFrame", the last three also converting to and from Lua by shared
// reference; and 316 "Config", the style override map, whose stored forms
// hold nothing. Every conversion to Lua needs the class bound in the state;
// a Lua value that does not fit logs "Type Mismatch -
// KETypeFromLuaObjImpl" and gives no value.
// Runs on the main thread before any Lua state exists; later calls do
// nothing.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"

#include <cstdint>

namespace ke::ui
{
inline constexpr uint16_t kUITypeId = CoreTypeId::UI;

enum class UIRelativeTo : uint8_t { Viewport = 0, Window = 1 };
// The registry's identities of values that widgets keep as plain bytes.
enum class UITextAlign : uint8_t
{
};
enum class UIButtonType : uint8_t
{
};
enum class UISliderType : uint8_t
{
};
enum class UILabelType : uint8_t
{
};

void RegisterUITypes();

// The type id registered for a UI enumeration; 0 when it is not registered.
// Enum values go to and from their names in tree forms through it.
template <typename E>
uint16_t LookupUIEnumTypeId()
{
    return KETypeOf<E>();
}
} // namespace ke::ui
