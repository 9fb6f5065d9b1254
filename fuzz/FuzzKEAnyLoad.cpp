// A stored value of any type of the program from outside: the binary form
// (first byte even) or the tree form as XML (first byte odd), loaded with
// the whole registry. A load fails only with a runtime error, never makes a
// session object (KE, Client), and a value that loads saves again.

#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/KEType.h"
#include "Core/System/LogSetup.h"
#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"
#include "Studio/Programs/Registration/Registration.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace
{
bool IsSessionType(KEType id)
{
    return id == 801 || id == 803;
}

// The registry refuses a type registered twice, so the whole registry is
// set up once for all inputs.
void Registered()
{
    static const bool registered = [] {
        ke::SetLogLevel(ke::CoreMessageLevel::Critical);
        ke::studio::RegisterCoreTypes();
        return true;
    }();
    (void)registered;
}

void CheckSaves(const ke::KEAny& value)
{
    KE_FUZZ_CHECK(!IsSessionType(value.GetType()));
    ke::XFile file;
    value.SaveXFile(file);
}

void LoadBinary(const uint8_t* data, size_t size)
{
    ke::XFile file(data, size);
    ke::KEAny value;
    try
    {
        value.LoadXFile(file);
    }
    catch (const std::runtime_error&)
    {
        KE_FUZZ_CHECK(value.IsEmpty());
        return;
    }
    CheckSaves(value);
}

void LoadTree(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    XNode document;
    if (!document.ParseXML(text.data()))
        return;
    const std::function<void(XNode&)> loading = [&](XNode& node) {
        node.loading = true;
        for (auto& child : node.children)
            loading(*child);
    };
    loading(document);
    // The document root "kelvora" holds the value's node, as a saved value
    // file has it; a root without children is the value itself.
    XNode* element = document.FindChild("kelvora");
    XNode& root = element ? *element : document;
    XNode& node = root.children.empty() ? root : *root.children.front();
    ke::KEAny value;
    try
    {
        value.XSer(node);
    }
    catch (const std::runtime_error&)
    {
        return;
    }
    if (!value.IsEmpty())
        CheckSaves(value);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Registered();
    if (size == 0)
        return 0;
    if ((data[0] & 1) == 0)
        LoadBinary(data + 1, size - 1);
    else
        LoadTree(data + 1, size - 1);
    return 0;
}
