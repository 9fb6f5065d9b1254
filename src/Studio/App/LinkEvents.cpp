// The road of a world link from the window system's events to the client.

#include "Core/System/Log.h"
#include "Core/UI/WindowSystem.h"
#include "Studio/App/StudioInternal.h"
#include "Studio/App/WorldLink.h"

namespace ke::studio
{
namespace detail
{
// A ready client gets the link exactly as it came. Without one, only a link that parses is kept,
// in canonical form, and it replaces a link already held, so the latest wins.
void DeliverWorldLink(std::string& held, const LinkSink& readyClient, const std::string& link)
{
    if (readyClient)
    {
        readyClient(link);
        return;
    }
    std::string canonical = ParseWorldLink(link);
    if (canonical.empty())
    {
        KE_LOG_WARN("Dropping link '{}': no client to open it and not a world link", RedactUrlQuery(link));
        return;
    }
    KE_LOG_INFO("World link '{}' arrived before the client is ready - holding it", RedactUrlQuery(canonical));
    held = std::move(canonical);
}

void HandOverHeldWorldLink(std::string& held, const LinkSink& client)
{
    // With no client the link stays held for a later call.
    if (held.empty() || !client)
        return;
    // The slot is emptied before the client runs, so a call back into this code cannot deliver the
    // same link twice. The explicit clear is needed because a moved-from string has no specified
    // content.
    const std::string link = std::move(held);
    held.clear();
    client(link);
}

bool HandleLinkEvent(const PolledEvent& polled, const LinkSink& deliver)
{
    if (polled.kind == PolledEvent::Kind::WorldLink)
    {
        KE_LOG_INFO("Universal link : '{}'", RedactUrlQuery(polled.text));
        deliver(polled.text);
        // False although the link was delivered: the caller goes on treating the event as an
        // ordinary one.
        return false;
    }
    if (polled.kind != PolledEvent::Kind::DropText)
        return false;
    std::string canonical;
    switch (ClassifyOpenUrl(polled.text, &canonical))
    {
    case kWorldLink:
        KE_LOG_INFO("World link delivered as an open-URL drop: '{}'", RedactUrlQuery(canonical));
        deliver(canonical);
        return true;
    case kOtherUrl:
        KE_LOG_WARN("Ignoring a URL handed to the app that is not a world link: '{}'", RedactUrlQuery(polled.text));
        return true;
    default:
        return false;
    }
}
} // namespace detail
} // namespace ke::studio
