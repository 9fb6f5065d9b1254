// An object's binary record from outside (a clone, a prefab copy, a registry
// value). A failing record throws only the reader texts and leaves the
// object as it was (no half-loaded object); one that loads writes back to
// bytes of the same length that, read and written again, stay as they are.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"
#include "Scene/Object.h"

#include <cstdint>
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
        KE_FUZZ_CHECK(ke::fuzz::IsObjectRecordError(error));
        KE_FUZZ_CHECK(object->GetName() == "Before" && object->HasNoComponents() && object->GetChildCount() == 0);
        object->ReleaseDetached();
        return 0;
    }
    // A written record reads back to itself, once a first pass has settled
    // the sign of zeros (setters take -0 and +0 as the same value).
    const auto rewrite = [](const std::string& bytes) {
        auto again = std::make_shared<ke::scene::Object>();
        again->SetSelf(again);
        ke::XFile reader;
        reader.data = bytes;
        again->XLoad(reader);
        ke::XFile written;
        again->XSave(written, false);
        again->ReleaseDetached();
        return written.data;
    };
    ke::XFile written;
    object->XSave(written, false);
    const std::string settled = rewrite(written.data);
    KE_FUZZ_CHECK(settled.size() == written.data.size());
    KE_FUZZ_CHECK(rewrite(settled) == settled);
    object->ReleaseDetached();
    return 0;
}
