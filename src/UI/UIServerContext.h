#pragma once

// CUIServerContext: the server half of one client's windows. When a client
// opens a window with a server half, the server runs the same script in
// its own Lua state and keeps the returned table as the window's server
// object (with "onServer" true, "onClient" false and an "RPC" function for
// calls back to the client); the client's calls run functions of that
// object with the client id as the last argument, and the object's
// Update(obj, dt) runs every frame while the client shows the window.
//
// The client is not trusted: a window opens only from a Lua file asset
// found by its guid alone, that lies under "Sdk/NewUI/" or that a window
// file (".keWindow") among the server's assets names as its "LuaFile";
// at most 64 windows are open per client; a client cannot call "Start",
// "SvStart", "Update" or "RPC"; a payload that does not decode drops that
// call only, with one line naming client, window and function. The "RPC"
// function holds the client id and the guid and finds its context at each
// call, so once the client is gone it does nothing.
//
// Main thread only; nothing here is locked.

#include "Core/Asset/AssetLink.h"
#include "Core/KEAny/Guid.h"
#include "Core/Script/Bind/LuaBind.h"
#include "UI/UIRpc.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ke
{
class LuaState;
class XFile;
} // namespace ke

namespace ke::ui
{
inline constexpr size_t kMaxServerWindowsPerClient = 64;

class CUIServerContext
{
public:
    struct ServerWindow
    {
        Guid guid;
        AssetLink asset;
        ke::lua::Reference script;
        bool visible = true;
    };

    // Ordered by the guid's first word, then its second.
    struct GuidOrder
    {
        bool operator()(const Guid& a, const Guid& b) const { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }
    };

    explicit CUIServerContext(uint64_t clientId);
    ~CUIServerContext();
    CUIServerContext(const CUIServerContext&) = delete;
    CUIServerContext& operator=(const CUIServerContext&) = delete;

    // Every operation that needs Lua does nothing while there is none.
    void SetLuaState(LuaState* lua);
    // Opens (or replaces) the window; each failure is one warning and no
    // window.
    void OpenWindow(const Guid& window, AssetLink script);
    // No script function runs; an unknown guid is ignored.
    void CloseWindow(const Guid& window);
    // False only when no window is open under the guid (the client is then
    // asked to announce its windows again). `callable`, when given, tells
    // whether the window has a function of that name that a client may call.
    bool ReceiveRpc(const Guid& window, const std::string& function, XFile& payload, uint64_t clientId,
                    bool* callable = nullptr);
    void SetWindowVisible(const Guid& window, bool visible);
    // Update(obj, dt) of every visible window, timed; dt is the frame's real
    // delta time.
    void Update();
    // Every queued call to the client at once; the queue is left empty.
    void TakeRpcQueue(std::vector<RpcRecord>& out);
    // Drops every window (no script runs), every queued call and every
    // window update time.
    void Reset();

    // Seconds the window's last server Update took; 0 without one.
    static double GetWindowUpdateTime(const Guid& window);

    const std::map<Guid, ServerWindow, GuidOrder>& GetWindows() const { return mWindows; }
    uint64_t GetClientId() const { return mClientId; }

    // From the server object's "RPC" function.
    void QueueClientRpc(RpcRecord record);

private:
    // obj:RPC(name, ...) of a server object: upvalues are the Lua state (a key
    // only, never followed), the client id and the window guid.
    static int CallClientRpc(lua_State* L);

    uint64_t mClientId;
    LuaState* mLua = nullptr;
    std::map<Guid, ServerWindow, GuidOrder> mWindows;
    std::vector<RpcRecord> mRpcQueue;
};
} // namespace ke::ui
