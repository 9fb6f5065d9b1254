#pragma once

// What the readers of script variables may throw on a bad record: the XFile
// texts, the nesting limit, and the KEAny, KEType and stored-value texts of
// the values they hold.

#include "Core/Script/ScriptVars.h"
#include "FuzzCheck.h"

#include <cstring>
#include <stdexcept>

namespace ke::fuzz
{
inline bool IsScriptVarsError(const std::runtime_error& error)
{
    return IsXFileError(error) || std::strcmp(error.what(), ke::scene::kVarNestingError) == 0 ||
           std::strncmp(error.what(), "KEAny", 5) == 0 ||
           std::strncmp(error.what(), "Script variables: no stored values of type ", 43) == 0 ||
           std::strncmp(error.what(), "KEType", 6) == 0;
}
} // namespace ke::fuzz
