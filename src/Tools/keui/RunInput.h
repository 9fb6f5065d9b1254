#pragma once

// keui run's input functions, which go through the UI manager's own input
// routing rather than its stand-ins:
//
//   keui.Open(obj, x, y, w, h)   a top-level window of the manager, without
//                                header, at pixel (x, y), w x h units
//   keui.Event(e)                one input event through the input layer's
//                                routing walk into UI:OnSDLEvent; true when
//                                the UI consumed it. e.type is "motion",
//                                "down", "up", "wheel", "keydown", "keyup",
//                                "text", "fingerdown", "fingerup" or
//                                "fingermotion"; e.x, e.y pixels, e.dx, e.dy
//                                relative motion or precise wheel deltas,
//                                e.button (1 left, 3 right), e.key an input
//                                key name, e.text; with a real window
//                                (--xdotool) xdotool performs it
//   keui.Frame(w, h)             the manager's per-frame update on a w x h
//                                screen (layout of dirty windows)
//   keui.SetInputActive(on)      the client's switch of the UI's input
//   keui.Focused(), keui.Hovered()   the focused and the hovered widget
//   keui.Rect(widget)            its laid-out pixel rectangle x0, y0, x1, y1

#include "Core/Script/Bind/LuaBind.h"

namespace ke::ui
{
class UI;
}

namespace ke::keui
{
class RealInput;

// realInput, when given, performs keui.Event's events through its window.
void BindInputFunctions(lua::Table& table, ui::UI& ui, RealInput* realInput);
} // namespace ke::keui
