// keui run: a script in a client Lua state opened as kelua opens one, with
// the core classes, the UI's classes and constants, the global `UI` (a UI
// manager whose script context it is, as the client's), and the global
// table "keui" that stands in for the UI manager's input routing and
// layout:
//
//   keui.New(obj)                 a new top-level window whose script object
//                                 is the table obj (its name handlers)
//   keui.Load(path, obj)          a window from a tree form file (.json or
//                                 .xml) or a binary record (anything else)
//   keui.Save(widget, path)       the widget in the form the extension names;
//                                 a binary record is written as its bytes
//   keui.Add(parent, type, name)  a child by registered type name
//   keui.Remove(widget)           takes the widget out and destroys it
//   keui.SetRect(widget, x0, y0, x1, y1)   the laid-out pixel rectangle
//   keui.Hover(widget|nil), keui.Focus(widget|nil)   moves hover or focus
//   keui.Key(widget, name)        key down and up by input name ("Return")
//   keui.Press(widget, x, y[, button]), keui.RightPress(widget, x, y)
//   keui.Wheel(widget, dx, dy, immediate)   offered from the widget upwards
//   keui.Drag(widget)             DragStart; true when a drag runs after it
//   keui.Drop(widget, x, y)       the drop, then the end of the drag
//   keui.Scroll(panel, x, y)      switches a panel's scroll bars
//   keui.Layout(panel, viewW, viewH, contentW, contentH)   a layout result
//   keui.ScrollState(panel)       offset x, y, thumb width and height in %
//   keui.Animate(panel, dt)       one smooth-scrolling step
//   keui.ResetLua()               the manager's Lua reset of every widget
//   and the functions of Tools/keui/RunInput.h, which drive the manager's
//   own input routing and per-frame update.
//
// With --png FILE (and --window WxH, 800x600 by default, and the back end
// of --render-device) the manager starts over the program's own data
// folder, as the client does, and the frame after the script is drawn into
// the picture.
//
// With --xdotool (under an X server) keui.Event's events go through a real
// window of the --window size, performed by xdotool.
//
// Prints what the script printed to stdout and its errors to stderr.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaState.h"
#include "Core/UI/Input.h"
#include "Core/XNode/XNode.h"
#include "Tools/keui/Keui.h"
#include "Renderer/Effect.h"
#include "Renderer/Renderer.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/keui/RealInput.h"
#include "Tools/keui/RunInput.h"
#include "Tools/keui/UIPicture.h"
#include "UI/UIMeshPresenter.h"
#include "UI/UI.h"
#include "UI/Widget/Panel.h"
#include "UI/Window.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ke::keui
{
namespace
{
using graphics::AdapterDesc;
using ke::lua::Reference;
using ui::Widget;

std::string Extension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

ui::Panel& PanelOf(Widget& widget)
{
    auto* panel = dynamic_cast<ui::Panel*>(&widget);
    if (!panel)
        throw std::runtime_error("keui: not a Panel");
    return *panel;
}

ui::UIScroll& ScrollOf(Widget& widget)
{
    ui::UIScroll* scroll = PanelOf(widget).GetScroll();
    if (!scroll)
        throw std::runtime_error("keui: the panel does not scroll");
    return *scroll;
}

// The host of the "keui" functions: the manager and its windows.
class Host
{
public:
    // With a data folder the manager starts as the client's does: fonts,
    // atlas and the folder's window files.
    Host(LuaState& lua, const FilePath* data) : m_ui(&lua)
    {
        if (data)
            m_ui.Init(*data);
        else
            m_ui.Init();
    }
    ~Host()
    {
        m_ui.ResetLuaState();
        for (const auto& window : std::vector(m_ui.mWindows))
            if (!window->mDestroyed)
            {
                window->mDestroyed = true;
                window->Destroy();
            }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void Bind(lua::StateView state, RealInput* realInput);
    bool SavePicture(renderer::Renderer& renderer, int32_t width, int32_t height, const std::string& path);

private:
    Reference NewWindow(const Reference& object, lua_State* L)
    {
        auto window = std::make_shared<ui::Window>(&m_ui, nullptr);
        window->mSharedPtr = window;
        window->mLuaObj = object;
        m_ui.mWindows.push_back(window);
        return window->GetSelfIntoLuaObj(L);
    }

    Reference Load(const std::string& path, const Reference& object, lua_State* L)
    {
        const Reference value = NewWindow(object, L);
        Widget& window = *m_ui.mWindows.back();
        const std::string extension = Extension(path);
        if (extension == ".json" || extension == ".xml")
        {
            XNode node;
            const bool read =
                extension == ".json" ? node.LoadJSONFileStr("", path) : node.LoadXMLFile(path);
            XNode* typed = read ? node.FindTypedNode("Window") : nullptr;
            if (!read)
                throw std::runtime_error("keui.Load: cannot read " + path);
            window.XSer(typed ? *typed : node);
        }
        else
        {
            std::string bytes;
            if (!FileStream::ReadBinaryFile(Utf8ToGenericPath(path), bytes))
                throw std::runtime_error("keui.Load: cannot read " + path);
            XFile file(bytes.data(), bytes.size());
            window.Load(file);
        }
        window.ApplyTextStyle();
        return value;
    }

    static bool Save(Widget& widget, const std::string& path)
    {
        const std::string extension = Extension(path);
        if (extension == ".json" || extension == ".xml")
        {
            XNode node;
            node.Clear(false);
            widget.XSer(node);
            if (extension == ".xml")
                return node.SaveXMLFile(path, node.GetAttribute("type").GetText());
            return FileStream::WriteFile(Utf8ToGenericPath(path), node.ToJSONString(true));
        }
        XFile file;
        widget.Save(file);
        return FileStream::WriteFile(Utf8ToGenericPath(path), file.data);
    }

    static Reference Add(Widget& parent, const std::string& typeName, const std::string& name, lua_State* L)
    {
        Widget* child = parent.AddByType(KETypeFromName(typeName), nullptr, false, true);
        if (!child)
            return {};
        child->mName = name;
        return child->GetSelfIntoLuaObj(L);
    }

    static void Remove(Widget& widget)
    {
        if (widget.mParent)
            widget.mParent->RemoveChild(&widget);
    }

    void Hover(Widget* widget)
    {
        if (Widget* old = m_ui.mHoveredWidget; old && old != widget)
        {
            m_ui.mHoveredWidget = nullptr;
            old->HoverEnd();
        }
        m_ui.mHoveredWidget = widget;
        if (widget)
            widget->Hover();
    }

    void Focus(Widget* widget)
    {
        if (Widget* old = m_ui.mFocusedWidget; old && old != widget)
        {
            m_ui.mFocusedWidget = nullptr;
            old->FocusEnd();
        }
        m_ui.mFocusedWidget = widget;
        if (widget)
            widget->Focus();
    }

    static void Key(Widget& widget, const std::string& name)
    {
        const std::shared_ptr<Widget> keep = widget.mSharedPtr;
        const ke::KeyCode code = ke::Input::KeyCodeFromName(name);
        widget.KeyDown(code);
        widget.KeyUp(code);
    }

    static void Press(Widget& widget, float x, float y, std::optional<int> button)
    {
        const std::shared_ptr<Widget> keep = widget.mSharedPtr;
        widget.PressStart(&widget.mFrame, {x, y}, static_cast<uint8_t>(button.value_or(0)));
        widget.Press(&widget.mFrame, {x, y});
    }

    static bool Wheel(Widget& widget, float dx, float dy, bool immediate)
    {
        for (Widget* w = &widget; w; w = w->mParent)
            if (w->OnMouseWheel(&w->mFrame, {dx, dy}, immediate))
                return true;
        return false;
    }

    bool Drag(Widget& widget)
    {
        Widget* source = nullptr;
        widget.DragStart(source);
        return m_ui.IsDragging();
    }

    bool Drop(Widget& widget, float x, float y)
    {
        const bool dropped = widget.Drop({x, y});
        m_ui.EndDrag();
        return dropped;
    }

    static void Layout(Widget& widget, float viewW, float viewH, float contentW, float contentH)
    {
        ui::UIScroll& scroll = ScrollOf(widget);
        scroll.content->sizeInPx = {viewW, viewH};
        scroll.content->contentSize = {contentW, contentH};
        scroll.trackX->sizeInPx = {viewW, 0};
        scroll.trackY->sizeInPx = {0, viewH};
        scroll.Update();
    }

    static std::tuple<float, float, float, float> ScrollState(Widget& widget)
    {
        const ui::UIScroll& scroll = ScrollOf(widget);
        return {scroll.pos.x, scroll.pos.y, scroll.thumbX->size.x, scroll.thumbY->size.y};
    }

    ui::UI m_ui;
};

void Host::Bind(lua::StateView state, RealInput* realInput)
{
    lua::Table table = state.CreateTable();
    table.SetFunction("New", [this](const Reference& object, lua_State* L) { return NewWindow(object, L); });
    table.SetFunction("Load", [this](const std::string& path, const Reference& object, lua_State* L) {
        return Load(path, object, L);
    });
    table.SetFunction("Save", &Save);
    table.SetFunction("Add", &Add);
    table.SetFunction("Remove", &Remove);
    table.SetFunction("SetRect", [](Widget& widget, float x0, float y0, float x1, float y1) {
        widget.mFrame.rect = {x0, y0, x1, y1};
    });
    table.SetFunction("Hover", [this](Widget* widget) { Hover(widget); });
    table.SetFunction("Focus", [this](Widget* widget) { Focus(widget); });
    table.SetFunction("Key", &Key);
    table.SetFunction("Press", &Press);
    table.SetFunction("RightPress", [](Widget& widget, float x, float y) {
        const std::shared_ptr<Widget> keep = widget.mSharedPtr;
        widget.RightPress(&widget.mFrame, {x, y});
    });
    table.SetFunction("Wheel", &Wheel);
    table.SetFunction("Drag", [this](Widget& widget) { return Drag(widget); });
    table.SetFunction("Drop", [this](Widget& widget, float x, float y) { return Drop(widget, x, y); });
    table.SetFunction("Scroll", [](Widget& widget, bool x, bool y) { PanelOf(widget).SetScrolling(x, y); });
    table.SetFunction("Layout", &Layout);
    table.SetFunction("ScrollState", &ScrollState);
    table.SetFunction("Animate", [](Widget& widget, float dt) { return ScrollOf(widget).Animate(dt); });
    table.SetFunction("ResetLua", [this] { m_ui.ResetLuaState(); });
    BindInputFunctions(table, m_ui, realInput);
    state.Set("keui", table);
    state.Set("UI", &m_ui);
}

// The frame after the script, drawn: the manager's update on the window's
// size, its render list, the picture.
bool Host::SavePicture(renderer::Renderer& renderer, int32_t width, int32_t height, const std::string& path)
{
    ui::UIMeshPresenter presenter;
    m_ui.Update({static_cast<float>(width), static_cast<float>(height)});
    presenter.SetDrawLists(m_ui.BuildRenderList());
    return SaveUIPicture(renderer, presenter, width, height, path);
}

void PrintLines(std::FILE* stream, const char* prefix, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        std::fprintf(stream, "%s%s\n", prefix, line.c_str());
}
} // namespace

int Run(const CommandLine& commandLine)
{
    const auto& positional = commandLine.GetPositionalArguments();
    int32_t width = 800;
    int32_t height = 600;
    const std::string* window = commandLine.FindOption("window");
    if (positional.size() != 2 || (window && !ParseSize(*window, width, height)))
    {
        std::fputs("usage: keui run SCRIPT.lua [--window WxH] [--xdotool] [--render-device DEVICE --png FILE]\n", stderr);
        return 2;
    }
    std::unique_ptr<RealInput> realInput;
    if (commandLine.HasOption("xdotool"))
    {
        realInput = std::make_unique<RealInput>();
        if (!realInput->Open(width, height))
            return 1;
    }
    // A picture needs a renderer, and the program's own data folder for the
    // UI's fonts, atlas and materials.
    const std::string* png = commandLine.FindOption("png");
    std::unique_ptr<renderer::Renderer> renderer;
    FilePath data;
    if (png)
    {
        AdapterDesc desc;
        ToolAdapter adapter("keui");
        if (const int failed = adapter.Prepare(commandLine, desc))
            return failed;
        renderer = renderer::Renderer::Create(desc, "", &commandLine, nullptr);
        if (!renderer)
            return 1;
        renderer::SetRenderer(renderer.get());
        std::error_code error;
        data = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "Data";
        Assets::AddSource(PathToUtf8(data), kAppDataSource, false, false, true, true);
    }
    const FilePath script = GetAbsolutePath(Utf8ToGenericPath(positional[1]));
    const FilePath systemRoot(KE_KEUI_SYSTEM_ROOT);
    const FilePath projectRoot = script.parent_path();
    for (const FilePath& folder : {systemRoot, projectRoot})
    {
        const std::string root = PathToUtf8(folder);
        Assets::AddSource(root, root, false, false, true, true);
    }

    LuaState lua(false, nullptr);
    if (!lua.OpenLua(projectRoot, systemRoot))
    {
        std::fputs("keui: the Lua state could not be opened\n", stderr);
        return 1;
    }
    const lua::StateView state(lua.state->Lua());
    LuaDocClass::LuaDocBegin();
    LuaReg_Core(state, false);
    ui::UI::LuaReg(state, true);
    if (!lua.InitLua() || !lua.DoFile("ke/bootstrap.lua"))
    {
        std::fprintf(stderr, "keui: the Lua state could not be opened from %s\n", systemRoot.c_str());
        return 1;
    }
    lua.ExitSystemScriptMode();

    int status = 0;
    {
        Host host(lua, png ? &data : nullptr);
        host.Bind(state, realInput.get());
        lua.SetSessionId(1);
        const std::shared_ptr<Asset> asset = Assets::GetAssetByPath(PathToUtf8(script));
        if (!asset)
        {
            std::fprintf(stderr, "keui: cannot read %s\n", positional[1].c_str());
            return 1;
        }
        if (!lua.DoFile(asset.get(), PathToUtf8(script.filename())).ok)
            status = 1;
        PrintLines(stdout, "", lua.GetPrintsBySessionId(1));
        const std::vector<std::string> errors = lua.GetErrorsBySessionId(1);
        PrintLines(stderr, "error: ", errors);
        if (!errors.empty())
            status = 1;
        lua.SetSessionId(0);
        if (png && !host.SavePicture(*renderer, width, height, *png))
            status = 1;
        state.Set("UI", lua::Nil{});
    }
    lua.CloseLua();
    if (renderer)
    {
        // The textures and shaders that the assets made go before the
        // renderer.
        asset::detail::ResetDatabase();
        renderer::ReleaseLoadedEffectShaders();
        renderer->ReleaseShaderConstantProvider();
        renderer::SetRenderer(nullptr);
    }
    return status;
}
} // namespace ke::keui
