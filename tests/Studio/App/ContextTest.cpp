#include "Studio/App/Context.h"

#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ContextTest : public ke::test::LoggerFixture
{
protected:
    void TearDown() override
    {
        ke::studio::GetContext().Reset();
        LoggerFixture::TearDown();
    }
};

TEST_F(ContextTest, TheFirstNonEmptyExitReasonStaysAndEveryRequestIsLogged)
{
    const struct
    {
        const char* first;
        const char* second;
        const char* kept;
    } cases[] = {{"A", "B", "A"}, {"", "B", "B"}, {"A", "", "A"}};
    for (const auto& c : cases)
    {
        ke::studio::Context& context = ke::studio::GetContext();
        context.Reset();
        const size_t before = CountLogged("App exit requested: ");
        context.RequestExitApp(c.first);
        context.RequestExitApp(c.second);
        EXPECT_TRUE(context.IsExitRequested());
        EXPECT_EQ(context.GetExitReason(), c.kept);
        EXPECT_EQ(CountLogged("App exit requested: "), before + 2);
    }
}

TEST_F(ContextTest, FlavoursAnswerWhichSidesRunAndTheStatusStartsLoading)
{
    ke::studio::Context& context = ke::studio::GetContext();
    const struct
    {
        ke::studio::Flavour flavour;
        bool server;
        bool client;
    } cases[] = {{ke::studio::Flavour::Studio, true, true},
                 {ke::studio::Flavour::Server, true, false},
                 {ke::studio::Flavour::Client, false, true}};
    for (const auto& c : cases)
    {
        context.SetFlavour(c.flavour);
        EXPECT_EQ(context.RunsServer(), c.server);
        EXPECT_EQ(context.RunsClient(), c.client);
    }
    context.SetFlavour(ke::studio::Flavour::Client);
    EXPECT_EQ(context.GetAppStatus(), "Loading");
    context.SetAppStatus("Fully started, connected and running");
    EXPECT_EQ(context.GetAppStatus(), "Fully started, connected and running");
    context.SetAppStatus("Loading");
}

TEST_F(ContextTest, ClosingTheDispatcherReportsOtherHolders)
{
    ke::studio::InitDispatcher();
    const auto holder = ke::studio::GetContext().GetMainDispatcher();
    ke::studio::CloseDispatcher();
    EXPECT_EQ(ke::studio::GetContext().GetMainDispatcher(), nullptr);
    EXPECT_TRUE(Logged("main dispatcher still referenced"));
}
} // namespace
