// An object's binary record from outside (a clone, a prefab copy, a registry
// value). A failing record throws only the reader texts and leaves the
// object as it was (no half-loaded object); one that loads writes back to
// bytes that load to the same bytes again.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"
#include "Scene/Object.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto object = std::make_shared<ke::scene::Object>();
    object->SetSelf(object);
    object->SetName("Before");
    ke::XFile file(data, size);
    try
    {
        object->XLoad(file);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(ke::fuzz::IsXFileError(error) || std::strcmp(error.what(), "Object XLoad failed") == 0 ||
                      std::strcmp(error.what(), "Object XLoad failed, unknown component type") == 0);
        KE_FUZZ_CHECK(object->GetName() == "Before" && object->HasNoComponents() && object->GetChildCount() == 0);
        object->ReleaseDetached();
        return 0;
    }
    ke::XFile written;
    object->XSave(written, false);
    auto again = std::make_shared<ke::scene::Object>();
    again->SetSelf(again);
    ke::XFile reader;
    reader.data = written.data;
    again->XLoad(reader);
    ke::XFile rewritten;
    again->XSave(rewritten, false);
    KE_FUZZ_CHECK(rewritten.data == written.data);
    again->ReleaseDetached();
    object->ReleaseDetached();
    return 0;
}
