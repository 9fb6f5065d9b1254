#pragma once

// The clipboard of the window system, through the application window's
// library. It works once the window system is up (the window's video
// subsystem is started); before that, writes are refused with a reason and
// reads give nothing.

#include <functional>
#include <string>

namespace ke::ui
{
// Puts the text on the clipboard. False with the window system's reason in
// error when the write was refused.
bool SetClipboardText(const std::string& text, std::string& error);
// The clipboard text; empty when there is none.
std::string GetClipboardText();
} // namespace ke::ui

// The clipboard as the operating-system services offer it (with the rest of
// them in Core/Services/OSServices.h).
namespace ke::system
{
// Logs "CopyTextToClipboard: {} chars", or a warning with the window system's
// reason when the write is refused.
void CopyTextToClipboard(const std::string& text);
std::string GetTextFromClipboard();
// Calls the callback once with the clipboard text before returning.
void RequestTextFromClipboard(std::function<void(const std::string&)> callback);
} // namespace ke::system
