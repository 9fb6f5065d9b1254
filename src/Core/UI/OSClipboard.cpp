// The clipboard functions of the operating-system services. They go through
// the window system, so they live with the application window's clipboard
// rather than with the other services.

#include "Core/System/Log.h"
#include "Core/UI/Clipboard.h"

namespace ke::system
{
void CopyTextToClipboard(const std::string& text)
{
    std::string error;
    if (ui::SetClipboardText(text, error))
        KE_LOG_INFO("CopyTextToClipboard: {} chars", text.size());
    else
        KE_LOG_WARN("CopyTextToClipboard: the system refused the write ({} chars): {}", text.size(), error);
}

std::string GetTextFromClipboard()
{
    return ui::GetClipboardText();
}

void RequestTextFromClipboard(std::function<void(const std::string&)> callback)
{
    const auto owned = std::move(callback);
    if (owned)
        owned(GetTextFromClipboard());
}
} // namespace ke::system
