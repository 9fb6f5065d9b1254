#pragma once

// Device-code sign-in to the platform's identity service (the OAuth 2.0
// device authorization grant, RFC 8628; sign-out revokes the refresh token,
// RFC 7009).
//
// The protocol steps Begin, Poll, Refresh and Revoke are one blocking HTTP
// POST each (ke::network::http, with its time-outs), hold no state and may
// run on any thread. SignInSession is what the client session owns: the
// sign-in run on a thread of its own, the token file, the session upkeep
// before connecting and the sign-out.
//
// The tokens: one JSON object on one line with the keys "access_token",
// "refresh_token", "access_expires_at", "refresh_expires_at", "auth_base",
// "realm", "client_id", "user", "email", "sub" in this order (the expiries
// JSON integers, the rest JsonQuote strings). Where the desktop's secret
// store runs (Network/Http/SecretStore.h) they are kept there under the path
// of the token file "qv_auth.json" in the user data folder; elsewhere that
// file holds them, written atomically with mode 0600, its mode their only
// protection. The log says once which. A plain file left from before is read
// and goes with the next write. Readers take fields by key and ignore
// unknown keys.
//
// Only https addresses of the service are spoken to, and plain http to a
// loopback host.
//
// Secrets (tokens, device codes) never reach the log.
//
// Time: every step reads the Unix time and sleeps through the process-wide
// ke::deviceauth::Clock, which tests replace with one that needs no waits.

#include "Core/File/FilePath.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class XNode;

namespace ke::deviceauth
{
struct Config
{
    std::string auth_base; // without a trailing slash
    std::string realm = "Kelvora";
    std::string client_id = "qovira-platform";

    // auth_base from the platform settings and the defaults above.
    static Config Default();
    std::string DeviceEndpoint() const;
    std::string TokenEndpoint() const;
    std::string RevokeEndpoint() const;
};

struct DeviceCode
{
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::string verification_uri_complete;
    int32_t interval = 5;
    int32_t expires_in = 600;
    std::string error; // empty on success; then the rest is not to be used
};

struct Tokens
{
    std::string access_token;
    std::string refresh_token;
    std::string user;
    std::string email;
    std::string sub;
    int64_t access_expires_at = 0;
    int64_t refresh_expires_at = 0; // 0: no known expiry

    // The display identity from the access token's JWT payload; the fields
    // keep their values when the token holds no readable payload.
    void ReadIdentity();
};

// Whether the access token is there and has more than 30 seconds left at
// `now`; a token closer to its end counts as expired. The expiry comes from
// a file, so the test holds for any value it names.
bool HasFreshAccessToken(const Tokens& tokens, int64_t now);

enum class PollResult
{
    Pending = 0,
    SignedIn = 1,
    Ended = 2,
    Failed = 3,
};

// The time source of the sign-in; the default is the system clock.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual int64_t UnixNow() = 0;
    // Returns after the time has passed or as soon as `cancel` is set.
    virtual void Sleep(double seconds, const std::atomic<bool>& cancel) = 0;
};
// The current clock; a caller keeps it as long as it uses it.
std::shared_ptr<Clock> GetClock();
// Null puts the system clock back.
void SetClock(std::shared_ptr<Clock> clock);

std::string UrlEscape(const std::string& value);
std::string JsonQuote(std::string_view text);
// POSTs the form with "Content-Type: application/x-www-form-urlencoded" and
// "Accept: application/json"; see the header of DeviceAuth.cpp for the
// outcomes.
bool PostForm(const std::string& url, const std::string& form, XNode& json, long& status, std::string& error);
bool ReadTokenResponse(XNode& json, Tokens& tokens);

DeviceCode Begin(const Config& config);
// `slowDown`, when given, tells whether a pending answer was "slow_down".
PollResult Poll(const Config& config, const DeviceCode& code, Tokens& tokens, std::string& error,
                bool* slowDown = nullptr);
// `rejected`, when given, tells whether the service answered with a 4xx
// status (the session is gone) rather than not answering or failing.
bool Refresh(const Config& config, const std::string& refreshToken, Tokens& tokens, bool* rejected = nullptr);
void Revoke(const Config& config, const std::string& refreshToken);
std::string TokensToJson(const Tokens& tokens, const Config& config);

// The client's sign-in: at most one run at a time; the prompt, error and
// in-progress flag are shared with the run's thread under one mutex.
class SignInSession
{
public:
    static constexpr const char* kTokenFileName = "qv_auth.json";

    explicit SignInSession(FilePath userDataFolder);
    // Cancels a running sign-in and waits for its thread.
    ~SignInSession();
    SignInSession(const SignInSession&) = delete;
    SignInSession& operator=(const SignInSession&) = delete;

    // Starts a run and returns at once; ignored while one runs.
    void SignIn();
    // Returns when no run is under way.
    void Wait();
    // Revokes and deletes the stored session, cancels a running sign-in (a
    // cancelled run never writes the file), clears the Corvane manager's
    // token and the prompt and error texts. A session file that cannot be
    // deleted stays the stored session: that is logged as an error instead
    // of "SignOut: cleared maker session".
    void SignOut();
    // Before connecting: the current access token (refreshed when it has 30
    // seconds or less left), also handed to the Corvane manager client. A
    // refused refresh deletes the session; when the file will not go, the
    // error says so instead of "signed out".
    std::string Upkeep();

    std::string GetPrompt() const;
    std::string GetError() const;
    bool IsSigningIn() const;
    // The stored tokens and the Config they were made with (starting from
    // `config`); false when none are stored or they do not parse.
    bool ReadTokens(Tokens& tokens, Config& config) const;
    // The signed-in user's name from the stored tokens, without the
    // identity service.
    std::string GetStatus() const;

    FilePath GetTokenFilePath() const;

private:
    struct State;
    void JoinRun();

    FilePath m_folder;
    std::shared_ptr<State> m_state;
};

namespace detail
{
// The fields of a token file's text; false when it is not a JSON object.
bool ReadTokenFile(const std::string& text, Tokens& tokens, Config& config);
} // namespace detail
} // namespace ke::deviceauth
