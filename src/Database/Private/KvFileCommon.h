#pragma once

// What the .kv reader and writer share: the four-character block tags and
// the red error lines they print on kvOut.

#include "kv_t/PrintStream.h"

#include <cstdint>
#include <string>

namespace ke::database::kvfile
{
constexpr uint32_t Tag(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

inline void PrintError(const std::string& text)
{
    kvOut.SetMsgType(kvMsgRed).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}
} // namespace ke::database::kvfile
