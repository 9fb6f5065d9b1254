#include "kv_t/PrintStream.h"

TPrintStream kvOut;

void TPrintStream::Reset()
{
    m_msgType = kvMsgGrey;
    m_prevMsgType = kvMsgGrey;
    m_callback = &IgnoreText;
    m_next = nullptr;
}

TPrintStream& TPrintStream::SetMsgType(int16_t type)
{
    if (type != kvMsgKeep)
    {
        m_prevMsgType = m_msgType;
        m_msgType = type;
    }
    if (m_next)
        m_next->SetMsgType(type);
    return *this;
}

TPrintStream& TPrintStream::WriteStr(const char* text)
{
    if (!text)
        return *this;
    m_callback(text);
    if (m_next)
        m_next->WriteStr(text);
    return *this;
}
