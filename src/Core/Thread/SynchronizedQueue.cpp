/*
 * Bridges the queue template to KELog and the logger: the count is adjusted by a signed delta, and
 * a warning passes the level check before it is logged.
 */
#include "Core/Thread/SynchronizedQueue.h"

#include "Core/System/KELog.h"
#include "Core/System/Log.h"

namespace ke::thread::detail
{
void CountSynchronizedQueue(float delta)
{
    KELog::Get().AddValue("Threads/Sync. Queues", delta);
}

void WarnSynchronizedQueue(const char* file, int line, const char* function, const char* text)
{
    if (system::detail::ShouldLog(CoreMessageLevel::Warn))
        system::detail::LogMessage(CoreMessageLevel::Warn, file, line, function, text);
}
} // namespace ke::thread::detail
