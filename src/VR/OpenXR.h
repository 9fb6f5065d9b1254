#pragma once

// ke::studio::OpenXR: the VR back end over the OpenXR loader, registered as
// "OpenXR". It looks for a runtime and a head-mounted display; without
// either it logs one line and stays invalid, so the caller goes on without
// VR.

#include "VR/Backends.h"

namespace ke::studio
{
class OpenXR final : public NoRuntimeVR
{
public:
    OpenXR();
};
} // namespace ke::studio
