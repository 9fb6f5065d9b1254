/*
 * Exercises a signal's connecting, emitting and disconnecting, above all when handlers change the
 * connections in the middle of a call. Receivers append to one shared list of strings, and a test
 * compares that list with the order of calls it expects. The fixture owns the list, the signal and
 * the receivers, so a handler can destroy a receiver while the signal is still running. The
 * reentry cases come from a table: a case installs an action in a receiver, then two emissions
 * show the effect during the change and the state that it leaves behind.
 */
#include "Core/Misc/Signal.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Calls = std::vector<std::string>;

// A receiver that records each call under its name and then runs an optional
// action, through which a test makes the handler change the connections.
class Recorder : public sigslot::slot_owner
{
public:
    Recorder(std::string name, Calls& calls) : m_name(std::move(name)), m_calls(calls) {}

    void OnEvent() { Record(m_name); }
    // Number and text are joined without a separator, so receiver b called with 7 and "x" logs
    // "b:7x".
    void OnValue(int value, const std::string& text) { Record(m_name + ":" + std::to_string(value) + text); }

    // Empty by default, and then a call is only recorded.
    std::function<void()> action;

private:
    void Record(const std::string& entry)
    {
        // The entry is written before the action runs, so a handler that throws or destroys its
        // receiver is still in the list, and the entries of a nested emission follow the one that
        // caused it.
        m_calls.push_back(entry);
        // A copy, so that the action may replace itself or destroy this receiver.
        if (const std::function<void()> run = action)
            run();
    }

    std::string m_name;
    // Refers to the fixture's list, so entries outlive the receiver that wrote them and all
    // receivers share one order.
    Calls& m_calls;
};

// Public, since the handlers of the table below reach into it.
class SignalTest : public ::testing::Test
{
public:
    // Creates a receiver without connecting it. The returned reference stays good when the vector
    // grows, since the vector moves the pointers and not the receivers.
    Recorder& Make(const std::string& name)
    {
        receivers.push_back(std::make_unique<Recorder>(name, calls));
        return *receivers.back();
    }
    Recorder& ConnectNew(const std::string& name)
    {
        Recorder& receiver = Make(name);
        event.Connect(&receiver, &Recorder::OnEvent);
        return receiver;
    }
    // Deletes the receiver but keeps its entry as a null pointer. The vector never shrinks, so the
    // other entries stay where they are even when this runs inside a handler.
    void Destroy(Recorder& receiver)
    {
        for (auto& owned : receivers)
        {
            if (owned.get() == &receiver)
                owned.reset();
        }
    }

    // Declared first and so destroyed last, because the receivers hold a reference to it.
    Calls calls;
    sigslot::signal<> event;
    std::vector<std::unique_ptr<Recorder>> receivers; // after the signal: destroyed first
};

TEST_F(SignalTest, CallsConnectionsInConnectionOrderWithTheArguments)
{
    sigslot::signal<int, const std::string&> valueSignal;
    Recorder& a = Make("a");
    Recorder& b = Make("b");
    Recorder& c = Make("c");
    // Connected as b, a, c although created as a, b, c, so the expected order can only come from
    // connecting.
    valueSignal.Connect(&b, &Recorder::OnValue);
    valueSignal.Connect(&a, &Recorder::OnValue);
    valueSignal.Connect(&c, &Recorder::OnValue);
    valueSignal(7, "x");
    // Emit and the call operator must reach the same connections in the same order.
    valueSignal.Emit(8, "y");
    EXPECT_EQ(calls, (Calls{"b:7x", "a:7x", "c:7x", "b:8y", "a:8y", "c:8y"}));
}

TEST_F(SignalTest, CallingWithoutConnectionsDoesNothing)
{
    event();
    EXPECT_TRUE(calls.empty());
}

TEST_F(SignalTest, DisconnectRemovesEveryConnectionOfTheReceiver)
{
    Recorder& a = ConnectNew("a");
    ConnectNew("b");
    // The connections are now a, b, a. One Disconnect has to remove both the first and the last of
    // them, leaving b alone.
    event.Connect(&a, &Recorder::OnEvent);
    event.Disconnect(&a);
    event();
    EXPECT_EQ(calls, (Calls{"b"}));
}

TEST_F(SignalTest, DestroyedReceiverIsCutFromEverySignal)
{
    sigslot::signal<> other;
    Recorder& a = ConnectNew("a");
    Recorder& b = ConnectNew("b");
    other.Connect(&a, &Recorder::OnEvent);
    other.Connect(&b, &Recorder::OnEvent);
    // Neither signal is told of this. Each must afterwards call only b, which gives the two
    // entries "b", "b".
    Destroy(a);
    event();
    other();
    EXPECT_EQ(calls, (Calls{"b", "b"}));
}

TEST_F(SignalTest, DestroyedSignalIsForgottenByItsReceivers)
{
    Recorder& a = Make("a");
    {
        sigslot::signal<> shortLived;
        shortLived.Connect(&a, &Recorder::OnEvent);
        // This second connection outlasts the inner scope, so the receiver keeps a live signal to
        // leave after it has lost the short-lived one.
        event.Connect(&a, &Recorder::OnEvent);
    }
    Destroy(a); // must not reach the destroyed signal
    event();
    EXPECT_TRUE(calls.empty());
}

TEST_F(SignalTest, CopiedReceiverHasNoConnections)
{
    Recorder& a = ConnectNew("a");
    {
        // The copy has the same name and the same list, so an inherited connection would show as
        // an extra "a" in the first emission.
        Recorder copy(a);
        event();
    } // the copy's destruction leaves the original connected
    event();
    EXPECT_EQ(calls, (Calls{"a", "a"}));
}

// What a handler does to the connections while the signal runs; the table
// below pairs each with the calls it must produce. AddressSanitizer turns any
// step onto a freed connection into a failure.
struct ReentryCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters that GoogleTest allows in names.
    const char* what;
    // Runs once, after a, b and c are connected in that order and before the first emission. The
    // cases only install actions here; the connections change when the signal runs.
    std::function<void(SignalTest&, Recorder& a, Recorder& b, Recorder& c)> arrange;
    Calls firstPass;
    Calls secondPass;
};

class SignalReentryTest : public SignalTest, public ::testing::WithParamInterface<ReentryCase>
{
};

TEST_P(SignalReentryTest, HandlerChangesConnectionsDuringCall)
{
    Recorder& a = ConnectNew("a");
    Recorder& b = ConnectNew("b");
    Recorder& c = ConnectNew("c");
    GetParam().arrange(*this, a, b, c);
    event();
    EXPECT_EQ(calls, GetParam().firstPass);
    // Only the list is cleared. An action that did not reset itself runs again in the second pass.
    calls.clear();
    event();
    EXPECT_EQ(calls, GetParam().secondPass);
}

INSTANTIATE_TEST_SUITE_P(
    Signal, SignalReentryTest,
    ::testing::Values(
        ReentryCase{"DisconnectsItself",
                    [](SignalTest& t, Recorder& a, Recorder&, Recorder&) {
                        a.action = [&t, &a] { t.event.Disconnect(&a); };
                    },
                    {"a", "b", "c"},
                    {"b", "c"}},
        ReentryCase{"DestroysItself",
                    [](SignalTest& t, Recorder&, Recorder& b, Recorder&) {
                        b.action = [&t, &b] { t.Destroy(b); };
                    },
                    {"a", "b", "c"},
                    {"a", "c"}},
        ReentryCase{"DisconnectsTheNextReceiver",
                    [](SignalTest& t, Recorder& a, Recorder& b, Recorder&) {
                        // Runs again in the second pass, when b has no connection left, so
                        // disconnecting an unconnected receiver must be harmless too.
                        a.action = [&t, &b] { t.event.Disconnect(&b); };
                    },
                    {"a", "c"},
                    {"a", "c"}},
        ReentryCase{"DestroysTheNextReceiver",
                    [](SignalTest& t, Recorder& a, Recorder& b, Recorder&) {
                        a.action = [&t, &b] { t.Destroy(b); };
                    },
                    {"a", "c"},
                    {"a", "c"}},
        ReentryCase{"DestroysAllOthers",
                    [](SignalTest& t, Recorder& a, Recorder& b, Recorder& c) {
                        // Removes one receiver that was already called and one still to come, so
                        // the pass has to end after b.
                        b.action = [&t, &a, &c] {
                            t.Destroy(a);
                            t.Destroy(c);
                        };
                    },
                    {"a", "b"},
                    {"b"}},
        ReentryCase{"AppendsBehindTheRememberedConnection",
                    [](SignalTest& t, Recorder& a, Recorder&, Recorder&) {
                        // While a runs, b is the remembered next connection. The new one goes
                        // behind c, so the pass still reaches d in its turn.
                        a.action = [&t, &a] {
                            // Reset first, so that the second pass does not connect another d.
                            a.action = nullptr;
                            t.ConnectNew("d");
                        };
                    },
                    {"a", "b", "c", "d"},
                    {"a", "b", "c", "d"}},
        ReentryCase{"LastHandlerAppends",
                    [](SignalTest& t, Recorder&, Recorder&, Recorder& c) {
                        // Nothing comes after c when its handler starts, so d is first called in
                        // the second pass.
                        c.action = [&t, &c] {
                            c.action = nullptr;
                            t.ConnectNew("d");
                        };
                    },
                    {"a", "b", "c"},
                    {"a", "b", "c", "d"}},
        ReentryCase{"DisconnectsAndReconnectsAnother",
                    [](SignalTest& t, Recorder& a, Recorder& b, Recorder&) {
                        // Reconnecting puts b at the end, behind c, so the running pass still
                        // calls it, but last.
                        a.action = [&t, &a, &b] {
                            a.action = nullptr;
                            t.event.Disconnect(&b);
                            t.event.Connect(&b, &Recorder::OnEvent);
                        };
                    },
                    {"a", "c", "b"},
                    {"a", "c", "b"}},
        ReentryCase{"NestedCallDisconnects",
                    [](SignalTest& t, Recorder& a, Recorder& b, Recorder&) {
                        // The outer pass logs a, the inner one logs a and c, and the outer one
                        // then goes on to c. That gives a, a, c, c, with b gone before either pass
                        // reaches it.
                        a.action = [&t, &a, &b] {
                            a.action = [&t, &b] { t.event.Disconnect(&b); };
                            t.event(); // inner pass removes b while the outer pass is at a
                        };
                    },
                    {"a", "a", "c", "c"},
                    {"a", "c"}}),
    [](const ::testing::TestParamInfo<ReentryCase>& info) { return std::string(info.param.what); });

TEST_F(SignalTest, ThrowingHandlerLeavesTheSignalUsable)
{
    Recorder& a = ConnectNew("a");
    Recorder& b = ConnectNew("b");
    // The exception leaves the pass halfway, just after a connection was removed during it. The
    // next emission must work as if the pass had ended normally.
    a.action = [this, &b] {
        Destroy(b);
        throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(event(), std::runtime_error);
    a.action = nullptr;
    // The failed pass has already logged "a", which would otherwise be counted again.
    calls.clear();
    event();
    EXPECT_EQ(calls, (Calls{"a"}));
}
} // namespace
