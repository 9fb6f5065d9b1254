#pragma once

// What the .kv reader and writer share: the four-character block tags and
// the red error lines they print on kvOut. While a FirstErrorCapture lives on
// a thread, the first error line printed there is kept too, so that the
// caller can log why a file was refused.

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

inline thread_local std::string* t_firstError = nullptr;

inline void PrintError(const std::string& text)
{
    kvOut.SetMsgType(kvMsgRed).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
    if (t_firstError && t_firstError->empty())
    {
        const size_t first = text.find_first_not_of(" \n");
        if (first != std::string::npos)
            t_firstError->assign(text, first, text.find_last_not_of(" \n") + 1 - first);
    }
}

class FirstErrorCapture
{
public:
    explicit FirstErrorCapture(std::string& into) : m_outer(t_firstError) { t_firstError = &into; }
    ~FirstErrorCapture() { t_firstError = m_outer; }
    FirstErrorCapture(const FirstErrorCapture&) = delete;
    FirstErrorCapture& operator=(const FirstErrorCapture&) = delete;

private:
    std::string* m_outer;
};
} // namespace ke::database::kvfile
