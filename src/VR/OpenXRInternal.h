#pragma once

// Helpers shared by the OpenXR back end's files: zeroed records and the two
// checked forms of a runtime call ("{call} returns XR error: {name}" with
// "{call} passed" at debug level, and "XR error: {name}").

#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"

#include <openxr/openxr.h>

namespace ke::studio::detail
{
// A zeroed record of the given structure type.
template <typename Record>
Record XrRecord(XrStructureType type)
{
    Record record{};
    record.type = type;
    return record;
}

bool ReportXr(XrResult result, const char* call);
bool CheckXr(XrResult result);

// An entry point through xrGetInstanceProcAddr; a failure logs "failed to
// load function pointer for {name} with error {result name}" and gives null.
bool LoadXrFunction(XrInstance instance, const char* name, PFN_xrVoidFunction& function);

template <typename Function>
bool LoadXr(XrInstance instance, const char* name, Function& function)
{
    PFN_xrVoidFunction loaded = nullptr;
    const bool found = LoadXrFunction(instance, name, loaded);
    function = reinterpret_cast<Function>(loaded);
    return found;
}

// The rotation's matrix with the position as its fourth row.
TMatrix4<float> PoseMatrix(const Quatf& rotation, const TVector3<float>& position);
} // namespace ke::studio::detail

// The call's own text goes into its log lines.
#define KE_XR_REPORT(call) ::ke::studio::detail::ReportXr((call), #call)
