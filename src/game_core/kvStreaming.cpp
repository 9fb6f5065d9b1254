#include "game_core/kvStreaming.h"

#include "Core/System/Log.h"
#include "kv_t/PrintStream.h"

#include <zstd.h>

namespace ke::kvstreaming
{
_KvStreaming::_KvStreaming()
{
    EnsureContexts();
}

_KvStreaming::~_KvStreaming()
{
    ReleaseBuffers();
}

void _KvStreaming::EnsureContexts()
{
    if (m_cctx == nullptr)
    {
        m_cctx = ZSTD_createCCtx();
        if (m_cctx == nullptr)
        {
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("_KvStreaming::_KvStreaming: Failed to create one-time-allocated ZSTD compression context - "
                          "all messages will be sent uncompressed!\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_ERROR("_KvStreaming::_KvStreaming: Failed to create one-time-allocated ZSTD compression context - "
                         "all messages will be sent uncompressed!");
        }
    }
    if (m_dctx == nullptr)
    {
        m_dctx = ZSTD_createDCtx();
        if (m_dctx == nullptr)
        {
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("_KvStreaming::_KvStreaming: Failed to create one-time-allocated ZSTD decompression context.\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_CRITICAL("_KvStreaming::_KvStreaming: Failed to create one-time-allocated ZSTD decompression "
                            "context - can't receive compressed messages (not a problem if none are like that, but "
                            "what if?");
        }
    }
}

void _KvStreaming::ReleaseBuffers()
{
    m_serverStream = nullptr;
    msg_assembly_buff.Release();
    msgComprBuff.Release();
    msgDecomprBuff.Release();
    ZSTD_freeCCtx(m_cctx);
    m_cctx = nullptr;
    ZSTD_freeDCtx(m_dctx);
    m_dctx = nullptr;
}

_KvStreaming& Engine()
{
    static _KvStreaming engine;
    return engine;
}
} // namespace ke::kvstreaming
