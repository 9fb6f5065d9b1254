#pragma once

// The clipboard of the window system, through the application window's
// library. It works once the window system is up (the window's video
// subsystem is started); before that, writes are refused with a reason and
// reads give nothing.

#include <string>

namespace ke::ui
{
// Puts the text on the clipboard. False with the window system's reason in
// error when the write was refused.
bool SetClipboardText(const std::string& text, std::string& error);
// The clipboard text; empty when there is none.
std::string GetClipboardText();
} // namespace ke::ui
