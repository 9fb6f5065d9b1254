// Product analytics events of the server's scripts.

#include "Studio/Server/Server.h"
#include "Studio/Server/ServerInternal.h"

namespace ke::studio
{
void Server::LuaTrackAnalytics(const std::string&, const lua::Reference&, std::optional<int64_t>)
{
    detail::LogAbsentOnce("product analytics");
}
} // namespace ke::studio
