// kvphys-probe's scene files: any bytes either parse into a scene or name a
// malformed line; a parsed scene is built, cast one picking ray through and
// tested object by object by its declared volumes, then emptied, without a
// sanitizer report.

#include "FuzzCheck.h"
#include "Tools/kvphys-probe/Scene.h"
#include "kv_t/PrintStream.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    kvphysprobe::SceneFile scene;
    std::string error;
    if (!kvphysprobe::ParseScene(text, "input", scene, error))
    {
        KE_FUZZ_CHECK(error.rfind("input:", 0) == 0 && error.find(": malformed: ") != std::string::npos);
        return 0;
    }
    // The reports go nowhere.
    kvOut.SetOutputCallback([](const char*) {});
    std::vector<_QvObj2_*> objects;
    if (kvphysprobe::BuildScene(scene, objects, error))
    {
        kvphysprobe::Hash hash;
        std::string out;
        kvphysprobe::Raycast({{0, 0, 0}, {0.48f, 0.6f, 0.64f}, 1638400.0f}, 1, out, hash);
        KE_FUZZ_CHECK(out.rfind("raycast count=", 0) == 0 && out.back() == '\n');
        for (_QvObj2_* object : objects)
        {
            out.clear();
            kvphysprobe::Contacts(*object, out, hash);
            KE_FUZZ_CHECK(out.rfind("contacts ", 0) == 0 && out.back() == '\n');
        }
    }
    kvphysprobe::ClearScene();
    kvOut.SetOutputCallback(nullptr);
    return 0;
}
