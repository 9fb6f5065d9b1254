#pragma once

// ke::studio::VR: the one interface of the VR back ends (OpenVR, OpenXR,
// OculusVR) and their registry. Each back end registers a factory under its
// class name while the process starts; CreateInstance makes one by that
// name. This build has no VR runtime: the OpenVR and Oculus back ends are
// stand-ins that report no runtime, and the OpenXR back end asks the OpenXR
// loader, which reports no runtime or no headset. A back end that found no
// headset has state 0.
//
// Three notification lists (sigslot signals, so a receiver's handlers go
// with it): created (raised by CreateInstance with the new back end),
// destroyed (raised by the destructor of every back end) and, on OpenXR,
// pass-through changed.
//
// Threads: registration runs before the entry; creation, destruction and
// the lists belong to the main dispatcher thread.

#include "Core/Misc/Signal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ke::studio
{
class VR
{
public:
    using Factory = std::function<std::unique_ptr<VR>()>;

    virtual ~VR();

    // 0 while there is no headset to render to.
    virtual int32_t GetState() const = 0;
    // Whether both eyes render in one multi-view pass.
    virtual bool UsesMultiView() const { return false; }
    // Swap-chain hooks of the graphics adapter: true when handled.
    virtual bool ReleaseSwapChain() { return false; }
    virtual bool RecreateSwapChain(void* nativeWindow);
    // The Vulkan instance and device extensions the OpenXR runtime needs;
    // false when the runtime does not report them.
    virtual bool QueryOpenXRVulkanRequirements(std::vector<std::string>& instanceExtensions,
                                               std::vector<std::string>& deviceExtensions);

    // Stores the factory under the name (exact bytes), replacing an earlier
    // one of that name.
    static void RegisterBackend(const std::string& name, Factory factory);
    // Logs "creating VR, class name {}"; null, after the error "{} is not a
    // registered VR type", for an unknown name. A factory that gives nothing
    // or a back end of state 0 logs "creating VR failed, class name {}"; the
    // latter is still returned (the caller checks its state) after the
    // created list ran.
    static std::unique_ptr<VR> CreateInstance(const std::string& name);

    static sigslot::signal<VR*>& Created();
    static sigslot::signal<>& Destroyed();
};
} // namespace ke::studio
