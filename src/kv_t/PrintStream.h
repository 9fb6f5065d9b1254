#pragma once

// The engine layer's chained text output. Text goes to an output callback and
// then to a chained next stream (a tee); the message type is a colour that the
// stream only stores and passes on for a callback that colours its output.

#include <cstdint>

using kvPrintOutputFn = void (*)(const char* text);

enum : int16_t
{
    kvMsgDarkBlue = 1,
    kvMsgDarkGreen = 2,
    kvMsgDarkCyan = 3,
    kvMsgDarkRed = 4,
    kvMsgDarkMagenta = 5,
    kvMsgDarkYellow = 6,
    kvMsgGrey = 7,
    kvMsgBlue = 9,
    kvMsgGreen = 10,
    kvMsgCyan = 11,
    kvMsgRed = 12,
    kvMsgMagenta = 13,
    kvMsgYellow = 14,
    kvMsgWhite = 15,
    kvMsgKeep = 0xff,
};

class TPrintStream
{
public:
    TPrintStream() { Reset(); }

    void Reset();
    void SetOutputCallback(kvPrintOutputFn callback) { m_callback = callback ? callback : &IgnoreText; }
    void SetNext(TPrintStream* next) { m_next = next; }

    int16_t GetMsgType() const { return m_msgType; }
    int16_t GetPrevMsgType() const { return m_prevMsgType; }

    TPrintStream& SetMsgType(int16_t type);
    TPrintStream& WriteStr(const char* text);

private:
    static void IgnoreText(const char*) {}

    int16_t m_msgType = kvMsgGrey;
    int16_t m_prevMsgType = kvMsgGrey;
    kvPrintOutputFn m_callback = &IgnoreText;
    TPrintStream* m_next = nullptr;
};

// The stream all engine-layer code writes to.
extern TPrintStream kvOut;
