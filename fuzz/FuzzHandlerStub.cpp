// Handler stubs over any script text, as OpenLuaFileAtWidgetFunction writes
// them into a user's window script. The first byte gives the length of the
// handler name taken from the bytes after it; the rest is the script. A
// name that is a Lua name gets a stub only before the last "return self",
// and the old text stays intact around that one stub; any other name is
// refused by IsLuaIdentifier before any text is touched.

#include "FuzzCheck.h"
#include "UI/UIScriptFiles.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t nameLength = std::min<size_t>(data[0], size - 1);
    const std::string func(reinterpret_cast<const char*>(data) + 1, nameLength);
    const std::string script(reinterpret_cast<const char*>(data) + 1 + nameLength, size - 1 - nameLength);
    if (!ke::ui::IsLuaIdentifier(func))
        return 0;
    for (const char c : func)
        KE_FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');

    std::string text = script;
    const size_t at = script.rfind("return self");
    const bool inserted = ke::ui::InsertHandlerStub(text, func, "(w, value)");
    KE_FUZZ_CHECK(inserted == (at != std::string::npos));
    if (!inserted)
    {
        KE_FUZZ_CHECK(text == script);
        return 0;
    }
    const std::string stub = "function self:" + func + "(w, value)\n\nend\n\n";
    KE_FUZZ_CHECK(text.size() == script.size() + stub.size());
    KE_FUZZ_CHECK(text.compare(0, at, script, 0, at) == 0);
    KE_FUZZ_CHECK(text.compare(at, stub.size(), stub) == 0);
    KE_FUZZ_CHECK(text.compare(at + stub.size(), std::string::npos, script, at) == 0);
    const int32_t line = ke::ui::FindLineContaining(text, ke::ui::HandlerHeader(func));
    KE_FUZZ_CHECK(line >= 1);
    return 0;
}
