// Widget trees and event bindings from outside (window files, server-sent
// UI), with every widget class: the first byte picks the reader.
//   0: a window's binary record; it loads or fails with an XFile error, a
//      frame's refusal of a real that is not finite or a "Widget..."
//      refusal (unknown type, nesting, count), and a loaded tree
//      saved, loaded again and saved gives the same bytes.
//   1: the binding list; it loads or fails with an XFile error or the count
//      refusal, and a loaded list saves and loads back to the same bytes.
//   2: a window's tree form through the JSON reader; it loads or is
//      refused with a runtime error, and a loaded tree's form loads back to
//      the same tree.
//   3: a ".keWindow" file through the XML reader; a loaded window saves,
//      loads and saves its binary record to the same bytes.
// Every tree is destroyed afterwards, so a leak is a finding.

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"
#include "UI/UITypes.h"
#include "UI/Widget/WidgetEvents.h"
#include "UI/Window.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// A top-level window that destroys its tree when it goes.
struct Root
{
    Root() : window(std::make_shared<ke::ui::Window>(nullptr, nullptr)) { window->mSharedPtr = window; }
    ~Root()
    {
        window->mDestroyed = true;
        window->Destroy();
    }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    std::shared_ptr<ke::ui::Window> window;
};

bool IsRefusal(const std::runtime_error& error)
{
    return ke::fuzz::IsXFileError(error) || ke::fuzz::IsFrameRealRefusal(error) ||
           std::strncmp(error.what(), "Widget", 6) == 0;
}

std::string Saved(const ke::ui::Widget& widget)
{
    ke::XFile file;
    widget.Save(file);
    return file.data;
}

void FuzzBinary(std::string_view bytes)
{
    Root root;
    ke::XFile file(bytes.data(), bytes.size());
    try
    {
        root.window->Load(file);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(IsRefusal(error));
        return;
    }
    const std::string saved = Saved(*root.window);
    Root again;
    ke::XFile in(saved.data(), saved.size());
    again.window->Load(in);
    KE_FUZZ_CHECK(Saved(*again.window) == saved);
}

void FuzzBindings(std::string_view bytes)
{
    ke::XFile file(bytes.data(), bytes.size());
    std::vector<ke::ui::WidgetLuaEvent> events;
    try
    {
        ke::ui::LoadWidgetLuaEvents(file, events);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(IsRefusal(error));
        return;
    }
    std::string saved;
    ke::ui::SaveWidgetLuaEvents(saved, events);
    ke::XFile in(saved.data(), saved.size());
    std::vector<ke::ui::WidgetLuaEvent> again;
    ke::ui::LoadWidgetLuaEvents(in, again);
    std::string resaved;
    ke::ui::SaveWidgetLuaEvents(resaved, again);
    KE_FUZZ_CHECK(resaved == saved);
}

std::string Tree(ke::ui::Widget& widget)
{
    XNode node;
    node.Clear(false);
    widget.XSer(node);
    return node.ToJSONString(false);
}

void FuzzTree(std::string_view bytes, bool xml)
{
    XNode document;
    if (xml ? !document.LoadXMLFileStr(std::string(bytes), "fuzz.keWindow")
            : !document.LoadJSONFileStr(std::string(bytes), ""))
        return;
    XNode* found = xml ? document.FindTypedNode("Window") : nullptr;
    XNode& node = found ? *found : document;
    Root root;
    try
    {
        root.window->XSer(node);
    }
    catch (const std::runtime_error&)
    {
        return;
    }
    if (xml)
    {
        // XML texts may hold any bytes, which JSON cannot carry: the loaded
        // window is checked through its binary record instead.
        const std::string saved = Saved(*root.window);
        Root again;
        ke::XFile in(saved.data(), saved.size());
        again.window->Load(in);
        KE_FUZZ_CHECK(Saved(*again.window) == saved);
        return;
    }
    const std::string first = Tree(*root.window);
    XNode back;
    KE_FUZZ_CHECK(back.LoadJSONFileStr(first, ""));
    Root again;
    again.window->XSer(back);
    KE_FUZZ_CHECK(Tree(*again.window) == first);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    ke::ui::RegisterUITypes();
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4)
    {
    case 0:
        FuzzBinary(bytes);
        break;
    case 1:
        FuzzBindings(bytes);
        break;
    default:
        FuzzTree(bytes, data[0] % 4 == 3);
        break;
    }
    return 0;
}
