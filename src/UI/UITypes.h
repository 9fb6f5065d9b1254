#pragma once

// The UI's records in the KEType registry. RegisterUITypes registers the
// enumerations of the frame record with their value names, which window
// files use in the tree form: 400 "UIPosType", 401 "UISizeType",
// 402 "UIPropertyMode", 403 "UITextAlign", 405 "UIInputType",
// 406 "UIButtonType", 407 "UISliderType", 409 "UILabelType" (their names
// and values are those of the UI's name tables), 410 "UIRelativeTo", and,
// without a registry name,
// 408 (texture scale mode), 411 (align), 412 (justify), 413 (overflow); and
// 404 "WidgetEvent" with "None" and its seventeen event names; the widget base 300,
// the window 302 (shared, with its binary and tree forms, the window files'
// type) and the label 307, which AddByType creates; the manager 314 "UI"
// and the name binding 326 "WidgetLuaEvent" (the record itself, with its
// tree form). Id 313 ("Rangebox") stays unregistered.
// It also registers the records held by shared reference with their binary
// and tree forms: 315 "UIGlyph", 317 "Atlas" (with its texture as
// referenced asset and its memory size), 324 "UIFrameTexture" and
// 325 "UIFrame", the last three also converting to and from Lua by shared
// reference (a script class of the record must be bound to push one); and 316 "Config", the style override map, whose stored
// forms hold nothing.
// Runs on the main thread before any Lua state exists; later calls do
// nothing.

#include "Core/KEType/CoreTypeIds.h"

#include <cstdint>

namespace ke::ui
{
inline constexpr uint16_t kUITypeId = CoreTypeId::UI;

enum class UIRelativeTo : uint8_t { Viewport = 0, Window = 1 };
// The registry's identities of values that widgets keep as plain bytes.
enum class UITextAlign : uint8_t {};
enum class UIInputType : uint8_t {};
enum class UIButtonType : uint8_t {};
enum class UISliderType : uint8_t {};
enum class UILabelType : uint8_t {};

void RegisterUITypes();
} // namespace ke::ui
