/*
 * Latches SIGINT and SIGTERM into one lock-free flag and passes the signal on to whatever handled
 * it before. WatchExitSignals saves the previous action in g_replaced, at the signal's index in
 * kSignals, and OnExitSignal picks it from there on delivery. Both signals share the flag, so
 * ClearExitSignal forgets either of them.
 */
#include "Core/System/ExitSignals.h"

#include <atomic>
#include <csignal>

#include <signal.h>

namespace ke::system
{
namespace
{
constexpr int kSignals[] = {SIGINT, SIGTERM};

std::atomic<bool> g_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is written inside a signal handler");
struct sigaction g_replaced[2];

void OnExitSignal(int signal, siginfo_t* info, void* context);

struct sigaction OwnAction()
{
    struct sigaction action{};
    action.sa_sigaction = &OnExitSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return action;
}

void OnExitSignal(int signal, siginfo_t* info, void* context)
{
    g_pending.store(true);
    const struct sigaction& replaced = g_replaced[signal == SIGINT ? 0 : 1];
    if (!(replaced.sa_flags & SA_SIGINFO) && replaced.sa_handler == SIG_DFL)
    {
        // Nobody took the signal before: it ends the process as it did.
        sigaction(signal, &replaced, nullptr);
        // The signal is blocked while its handler runs, so this one stays pending and takes the
        // default action, just restored, once the handler returns.
        raise(signal);
        return;
    }
    if (replaced.sa_flags & SA_SIGINFO)
        replaced.sa_sigaction(signal, info, context);
    else if (replaced.sa_handler != SIG_IGN)
        replaced.sa_handler(signal);
    // A handler that reinstalls itself (signal(2) style) would leave the
    // flag unset at the next signal.
    const struct sigaction own = OwnAction();
    sigaction(signal, &own, nullptr);
}
} // namespace

void WatchExitSignals()
{
    for (int i = 0; i < 2; ++i)
    {
        struct sigaction current{};
        if (sigaction(kSignals[i], nullptr, &current) != 0)
            continue;
        // Saving our own handler as the replaced one would make OnExitSignal call itself without
        // end.
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &OnExitSignal)
            continue;
        const struct sigaction own = OwnAction();
        // Saved before the handler goes in, because a signal may arrive right after that and read
        // it.
        g_replaced[i] = current;
        sigaction(kSignals[i], &own, nullptr);
    }
}

bool ExitSignalPending()
{
    return g_pending.load(std::memory_order_relaxed);
}

void ClearExitSignal()
{
    g_pending.store(false);
}
} // namespace ke::system
