#pragma once

// The desktop's secret store: the Secret Service of the user's session bus
// (a keyring daemon), reached through libsecret. libsecret is opened with
// the first call, so a process that keeps no secret never maps it nor GLib.
//
// Available() asks once per process whether a Secret Service answers; where
// none does (no session bus, no keyring daemon, no libsecret) every other
// call fails and callers keep the secret elsewhere. A secret is text stored
// under a key of the caller's choosing within this program's own schema.
//
// Threads: any thread; libsecret's synchronous calls block for one round
// trip over the session bus.

#include <string>

namespace ke::network::secretstore
{
bool Available();
// False when the store refused or is not available.
bool Store(const std::string& key, const std::string& label, const std::string& secret);
// False when nothing is stored under the key or the store is not available.
bool Lookup(const std::string& key, std::string& secret);
void Clear(const std::string& key);
} // namespace ke::network::secretstore
