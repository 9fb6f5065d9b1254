#pragma once

// The console lines of the volume data and its renderer: counts with
// thousands separators, and errors in red.

#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <cstdint>
#include <string>

namespace KERendVolume
{
inline const char* Grouped(int64_t value)
{
    return kvInt64ToStrGrouped(value, 0, ' ', ',');
}

inline void PrintError(const char* text)
{
    kvOut.SetMsgType(kvMsgRed).WriteStr(text).SetMsgType(kvMsgGrey);
}

inline void PrintError(const std::string& text)
{
    PrintError(text.c_str());
}
} // namespace KERendVolume
