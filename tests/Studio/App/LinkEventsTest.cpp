// World links on their way to the client: held before the client is ready,
// handed over once it is, and never logged with their secrets, also when
// they arrive as window-system events.

#include "Core/UI/SystemWindow.h"
#include "Core/UI/WindowSystem.h"
#include "Studio/App/StudioInternal.h"
#include "Support/LoggerFixture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using ke::studio::detail::DeliverWorldLink;
using ke::studio::detail::HandleLinkEvent;
using ke::studio::detail::HandOverHeldWorldLink;

class LinkEventsTest : public ke::test::LoggerFixture
{
protected:
    std::vector<std::string> opened;
    // Stands for a ready client; an empty sink, {}, stands for one that is not ready yet.
    ke::studio::detail::LinkSink client = [this](const std::string& link) { opened.push_back(link); };
};

TEST_F(LinkEventsTest, AHeldLinkReachesTheClientOnceReadyAndTheLatestWins)
{
    std::string held;
    DeliverWorldLink(held, {}, "qovira://play/first?t=SECRET");
    // Surrounding spaces are cut and the host is put in lower case before the link is held. It
    // replaces the first one, since there is room for a single link.
    DeliverWorldLink(held, {}, " https://PLAY.qovira.io/play/second?t=SECRET ");
    // The host makes this no world link, so it is dropped and the held one stays.
    DeliverWorldLink(held, {}, "https://evil.example/play/x?t=SECRET");
    EXPECT_EQ(held, "https://play.qovira.io/play/second?t=SECRET");
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(CountLogged("arrived before the client is ready - holding it"), 2u);
    EXPECT_TRUE(Logged("Dropping link 'https://evil.example/play/x?<redacted>': no client to open it and not a "
                       "world link"));

    // Handing over empties the held text, which is why the second call delivers nothing.
    HandOverHeldWorldLink(held, client);
    EXPECT_EQ(held, "");
    ASSERT_EQ(opened, std::vector<std::string>{"https://play.qovira.io/play/second?t=SECRET"});
    HandOverHeldWorldLink(held, client);
    EXPECT_EQ(opened.size(), 1u);

    // A ready client takes every text unchanged.
    DeliverWorldLink(held, client, "https://evil.example/x");
    EXPECT_EQ(opened.back(), "https://evil.example/x");
    EXPECT_EQ(held, "");
    EXPECT_FALSE(Logged("SECRET"));
}

TEST_F(LinkEventsTest, PostedLinkEventsAndDroppedTextsLeaveNoSecretInTheLog)
{
    std::string error;
    ASSERT_TRUE(ke::StartWindowSystem(true, error)) << error;
    const auto post = [](Uint32 type, const std::string& text) {
        SDL_Event event{};
        event.type = type;
        char* copy = SDL_strdup(text.c_str());
        // SDL carries dropped text in drop.file and a user event's payload in data1. The copy
        // comes from SDL_strdup because SDL expects such text to be released with SDL_free.
        if (type == SDL_DROPTEXT)
            event.drop.file = copy;
        else
            event.user.data1 = copy;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    };
    const Uint32 linkType = ke::GetUniversalLinkEventType();
    ASSERT_NE(linkType, 0u);
    post(linkType, "https://u:SECRET@h/p?t=SECRET");
    post(SDL_DROPTEXT, "https://u:SECRET@h/p?t=SECRET");
    post(SDL_DROPTEXT, "qovira://play/w?t=SECRET");
    post(SDL_DROPTEXT, "/home/me/world.kv");

    std::vector<std::string> delivered;
    std::vector<bool> consumed;
    ke::PolledEvent polled;
    // Drains the whole queue; events of other kinds may be in it and are passed over.
    while (ke::PollEvent(polled))
    {
        if (polled.kind == ke::PolledEvent::Kind::WorldLink || polled.kind == ke::PolledEvent::Kind::DropText)
            consumed.push_back(HandleLinkEvent(polled, [&](const std::string& link) { delivered.push_back(link); }));
    }
    ke::StopWindowSystem();

    // In posting order: the link event is delivered yet not consumed, so it can travel on as an
    // event. The dropped foreign URL is consumed without delivery, the dropped world link is
    // consumed and delivered in its https form, and the plain path is left to other handling.
    EXPECT_EQ(consumed, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(delivered, (std::vector<std::string>{"https://u:SECRET@h/p?t=SECRET",
                                                   "https://editor.qovira.io/play/w?t=SECRET"}));
    EXPECT_TRUE(Logged("Universal link : 'https://h/p?<redacted>'"));
    EXPECT_TRUE(Logged("Ignoring a URL handed to the app that is not a world link: 'https://h/p?<redacted>'"));
    EXPECT_TRUE(Logged("World link delivered as an open-URL drop: 'https://editor.qovira.io/play/w?<redacted>'"));
    // The secret sits in the user part as well as in the query, so the log form has to leave out
    // the first and redact the second.
    EXPECT_FALSE(Logged("SECRET"));
    EXPECT_FALSE(Logged("world.kv"));
}
} // namespace
