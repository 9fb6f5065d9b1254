#pragma once

// Internals of the file system watcher; not for other modules.

#include <functional>

namespace ke::file::detail
{
// Every watcher thread calls the hook before it waits for the next
// notifications. Tests hold the thread in it to let the kernel's queue fill
// up while nothing reads it. An empty function removes the hook.
void SetFileWatcherWaitHook(std::function<void()> hook);
} // namespace ke::file::detail
