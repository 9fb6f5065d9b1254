// Window script files: handler names and stubs (the text helpers of
// UIScriptFiles.h) and the UI members that take the user from a window or a
// widget to its script in the code editor.
//
// Safety: these members run on the client while its scripts come from a
// server. A handler name becomes script text only when it is a Lua name, a
// window name becomes a file name only when it is plain (IsPlainWindowName),
// files are created only in the UI folder or rewritten where a window's
// script asset already is, and every rewrite goes through the atomic
// FileStream::WriteFile, so a failed write leaves the old text in place.

#include "UI/UIScriptFiles.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Services/OSServices.h"
#include "Core/System/Log.h"
#include "UI/UI.h"
#include "UI/UIEnums.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <array>
#include <stdexcept>

namespace ke::ui
{
namespace
{
// InsertHandlerStub looks for exactly this text as its insertion point. A script that spells it
// otherwise, say with two spaces, gets no stub.
constexpr std::string_view kReturnSelf = "return self";
constexpr const char* kWindowTemplate = "New Window Template.lua";
constexpr const char* kScriptTemplate = "LuaSys/Template for Script.lua";
// Cursor line for OpenWindowLuaFile, used for a file just made from the template and for an
// existing script alike.
constexpr int32_t kTemplateBodyLine = 3;

bool IsNameStart(char c)
{
    // Explicit ASCII ranges: isalpha depends on the locale and is undefined for the negative char
    // values that UTF-8 bytes can have.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

std::string_view HandlerPrefix(WidgetEvent event)
{
    // An event without a case gets an empty prefix, so the generated handler name is then the
    // widget's base name alone.
    switch (event)
    {
    case WidgetEvent::OnHover: return "Hover";
    case WidgetEvent::OnHoverEnd: return "HoverEnd";
    case WidgetEvent::OnFocus: return "Focus";
    case WidgetEvent::OnFocusEnd: return "FocusEnd";
    case WidgetEvent::OnPressStart: return "PressStart";
    case WidgetEvent::OnPressCancel: return "PressCancel";
    case WidgetEvent::OnPress: return "Press";
    case WidgetEvent::OnMouseMove: return "MouseMove";
    case WidgetEvent::OnKeyDown: return "KeyDown";
    case WidgetEvent::OnKeyUp: return "KeyUp";
    case WidgetEvent::OnValueChange: return "Set";
    case WidgetEvent::OnDragStart: return "DragStart";
    case WidgetEvent::OnDragOver: return "DragOver";
    case WidgetEvent::OnDragEnd: return "DragEnd";
    case WidgetEvent::OnDragLeave: return "DragLeave";
    default: return {};
    }
}

// The event of a name of the seventeen; None for any other text.
WidgetEvent EventOfName(const std::string& name)
{
    // Unknown text is not an error: None leads to an empty prefix and the plain "(w)" parameter
    // list.
    const std::optional<uint16_t> value = kWidgetEventNames.ValueOf(name);
    return value ? static_cast<WidgetEvent>(*value) : WidgetEvent::None;
}

// The file of the window's script asset, or the UI folder's file of its
// plain name; empty (logged for a name that is not plain) when neither.
FilePath WindowScriptPath(const UI& ui, Window& window)
{
    // A linked script asset wins over the window's name, so a renamed window still opens the
    // script it is linked to.
    if (const Asset* script = window.mLuaFile.GetAsset())
        return Utf8ToGenericPath(script->filepath);
    if (window.mName.empty())
        return {};
    if (!IsPlainWindowName(window.mName))
    {
        KE_LOG_ERROR("UI::OpenWindowLuaFile: window name \"{}\" cannot be a file name; nothing opened",
                     window.mName);
        return {};
    }
    return ui.mUIFolder / Utf8ToGenericPath(window.mName + ".lua");
}
} // namespace

int32_t FindLineContaining(std::string_view text, std::string_view needle)
{
    // Walks the text line by line. In "a\nreturn self" the needle "return self" gives 2. Text that
    // ends in a line feed has one more, empty line after it.
    int32_t line = 1;
    size_t start = 0;
    while (start <= text.size())
    {
        // On the last line find gives npos, which the minimum turns into the text's size. That
        // value also ends the loop below.
        const size_t end = std::min(text.find('\n', start), text.size());
        if (text.substr(start, end - start).find(needle) != std::string_view::npos)
            return line;
        if (end == text.size())
            break;
        start = end + 1;
        ++line;
    }
    return -1;
}

bool IsLuaIdentifier(std::string_view name)
{
    // The comparison is exact and case-sensitive: "end" is refused, "End" is a valid name.
    static constexpr std::array<std::string_view, 22> kReserved{
        "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if",
        "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"};
    // The empty test has to come first, since front() on an empty view is undefined.
    if (name.empty() || !IsNameStart(name.front()))
        return false;
    for (const char c : name)
        if (!IsNameChar(c))
            return false;
    for (const std::string_view word : kReserved)
        if (name == word)
            return false;
    return true;
}

std::string GeneratedHandlerName(const std::string& widgetName, WidgetEvent event)
{
    std::string base = widgetName;
    // "wSlider" with OnValueChange becomes "SetSlider". The size test keeps a widget called just
    // "w" from losing its whole name. The result need not be a Lua name ("wMy Box" gives "My
    // Box"), so callers check it with IsLuaIdentifier.
    if (base.size() > 1 && base.front() == 'w')
        base.erase(0, 1);
    if (base.empty())
        base = "UnnamedWidget";
    return std::string(HandlerPrefix(event)) + base;
}

std::string_view HandlerParameters(WidgetEvent event)
{
    switch (event)
    {
    case WidgetEvent::OnMouseMove: return "(w, pos)";
    case WidgetEvent::OnValueChange: return "(w, value)";
    case WidgetEvent::OnDragOver:
    case WidgetEvent::OnDragEnd: return "(w, var)";
    default: return "(w)";
    }
}

std::string HandlerHeader(const std::string& func)
{
    // The open parenthesis belongs to the search text: without it a search for "PressA" would also
    // hit a handler called "PressAll".
    return "function self:" + func + "(";
}

bool InsertHandlerStub(std::string& text, const std::string& func, std::string_view params)
{
    // The last match is taken because handlers higher up may contain "return self" too; the stub
    // must stand outside them, before the script's closing return.
    const size_t at = text.rfind(kReturnSelf);
    if (at == std::string::npos)
        return false;
    std::string stub = "function self:" + func;
    stub.append(params);
    stub.append("\n\nend\n\n");
    text.insert(at, stub);
    return true;
}

void UI::LuaOpenLuaFile(const std::string& path, int32_t line)
{
    // The client source is asked first, so it wins when the same relative path also exists in the
    // app data. The last try lets callers leave out the "Studio/Script/" folder.
    const Asset* asset = Assets::FindAssetByRelPath(kCorvaneClientSource, path);
    if (!asset)
        asset = Assets::FindAssetByRelPath(kAppDataSource, path);
    if (!asset)
        asset = Assets::FindAssetByRelPath(kAppDataSource, "Studio/Script/" + path);
    if (!asset)
        KE_LOG_ERROR("Error opening Lua file: file not found: {}", path);
    // With no asset, the path itself is taken as a file name. This matters to the callers in this
    // file, which pass the path of a file and not a path relative to an asset source.
    const FilePath file = Utf8ToGenericPath(asset ? asset->filepath : path);
    if (!IsRegularFile(file))
    {
        KE_LOG_ERROR("Error opening Lua file: file not found: {}", path);
        return;
    }
    mOpenInEditor(file, line);
}

void UI::OpenWindowLuaFile(Window* window, bool create)
{
    if (!window)
        throw std::runtime_error("UI::OpenLuaFile: must specify window");
    if (window->mDestroyed)
        throw std::runtime_error("Object is destroyed");
    // An asset's file or one in the UI folder. An empty path means the window has no name or one
    // that is not plain, and nothing is opened.
    const FilePath file = WindowScriptPath(*this, *window);
    if (file.empty())
        return;
    if (!FileExists(file))
    {
        // Without create, a missing file is a quiet no-op.
        if (!create)
            return;
        std::string text;
        // The template lies two levels above the UI folder: for a UI folder a/b/c it is read from
        // below a. If the read or the write fails, the file stays missing, and LuaOpenLuaFile logs
        // that.
        if (FileStream::ReadTextFile(mUIFolder.parent_path().parent_path() / kScriptTemplate, text))
            FileStream::WriteFile(file, text);
    }
    LuaOpenLuaFile(PathToUtf8(file), kTemplateBodyLine);
}

void UI::AutoCreateLuaFileForWindow(Window* window)
{
    if (!window)
        throw std::runtime_error("UI::AutoCreateLuaFileForWindow: must specify window");
    if (window->mDestroyed)
        throw std::runtime_error("Object is destroyed");
    // A window that already has a script asset keeps it, and a nameless window has nothing to name
    // a file after.
    if (window->mLuaFile.GetAsset() || window->mName.empty())
        return;
    if (!IsPlainWindowName(window->mName))
    {
        KE_LOG_ERROR("UI::AutoCreateLuaFileForWindow: window name \"{}\" cannot be a file name; nothing created",
                     window->mName);
        return;
    }
    const std::string folder = PathToUtf8(mUIFolder);
    const std::string fileName = window->mName + ".lua";
    // A script of that name already among the assets is linked, not copied over, so the user's
    // code in it survives.
    if (Assets::AssetPtr existing = Assets::GetAssetByFileName(folder, fileName))
    {
        window->mLuaFile = AssetLink(existing);
        window->LoadScript();
        return;
    }
    const Assets::AssetPtr windowTemplate = Assets::GetAssetByFileName(folder, kWindowTemplate);
    if (!windowTemplate)
        return;
    // The copy takes the window's name. If it fails the window is left without a script link.
    if (!Assets::Copy(windowTemplate->filepath, PathToUtf8(mUIFolder / Utf8ToGenericPath(fileName)), 0))
        return;
    // Looked up again after the copy, because the link needs the new file's asset; until the
    // lookup finds one, the window stays unlinked.
    if (Assets::AssetPtr created = Assets::GetAssetByFileName(folder, fileName))
    {
        window->mLuaFile = AssetLink(created);
        window->LoadScript();
    }
}

void UI::OpenLuaFileAtWidgetFunction(Widget* widget, std::string func, const std::string& eventType)
{
    if (!widget)
        throw std::runtime_error("UI::OpenLuaFile: invalid widget");
    if (widget->mDestroyed)
        throw std::runtime_error("Object is destroyed");
    // The cast is unchecked and relies on FindWindow returning a Window or null.
    auto* window = static_cast<Window*>(widget->FindWindow());
    if (!window)
        throw std::runtime_error("UI::OpenLuaFile: widget has no window");
    const Asset* script = window->mLuaFile.GetAsset();
    if (!script)
        throw std::runtime_error("UI::OpenLuaFile: window has no lua file");
    const FilePath file = Utf8ToGenericPath(script->filepath);
    if (!FileExists(file))
        throw std::runtime_error("UI::OpenLuaFile: lua file not found: " + PathToUtf8(file));

    // The event decides the prefix of a generated name and the parameters of a new stub.
    const WidgetEvent event = EventOfName(eventType);
    const bool generated = func.empty();
    if (generated)
        func = GeneratedHandlerName(widget->mName, event);
    // The name becomes script text: only a Lua name may.
    if (!IsLuaIdentifier(func))
        throw std::runtime_error("UI::OpenLuaFile: invalid function name");
    // Only a generated name is bound to the event; a name passed in is taken as bound already. It
    // comes after the name check, so a refused name throws before the widget is changed.
    if (generated)
        widget->SetEvent(eventType, func);

    // Stays 0 when the file cannot be read, has no "return self" to insert before, or cannot be
    // written. The script is then still opened, at its top.
    int32_t line = 0;
    std::string text;
    if (FileStream::ReadTextFile(file, text))
    {
        const std::string header = HandlerHeader(func);
        int32_t found = FindLineContaining(text, header);
        // An existing handler is left as it is; the stub is added only when the header is not
        // found. The insertion changes just the text in memory.
        if (found < 0 && InsertHandlerStub(text, func, HandlerParameters(event)))
        {
            // Searched again only once the write succeeded, so the editor is never sent to a line
            // that exists in memory but not on disk.
            if (FileStream::WriteFile(file, text))
                found = FindLineContaining(text, header);
            else
                KE_LOG_ERROR("UI::OpenLuaFile: could not write {}", PathToUtf8(file));
        }
        // The handler's first body line; 0 opens the file at its top.
        if (found > 0)
            line = found + 1;
    }
    LuaOpenLuaFile(PathToUtf8(file), line);
}

bool OpenInCodeEditor(const FilePath& file, int32_t line)
{
    // Read from the user config at each call, with the built-in editor as the default for a
    // missing entry.
    const std::string editor = GetUserConfig().Get<std::string>(system::kLuaIDEKey, system::kDefaultLuaIDE);
    return system::OpenFileInIDE(file, line, editor);
}
} // namespace ke::ui
