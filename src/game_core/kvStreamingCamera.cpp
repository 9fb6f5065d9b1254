#include "game_core/kvStreaming.h"

namespace ke::kvstreaming
{
int32_t _KvStreaming::SendCameraInfo(int64_t, const ViewCamera&)
{
    return 0;
}

void _KvStreaming::UseCameraInfoMessage(int64_t, int64_t, const uint8_t*, uint64_t)
{
    ++m_stats.recvCamInfos;
}
} // namespace ke::kvstreaming
