// PostForm: when the transfer succeeded or a body came back, the body must
// be JSON (else "response was not JSON" and false) and the result is true
// whatever the status; a failed transfer without a body gives the transfer's
// error text and false. `status` is the HTTP status, 0 without a response.

#include "Network/Http/DeviceAuth.h"

#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Misc/Saturating.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/Thread/Mutex.h"
#include "Core/Thread/Thread.h"
#include "Core/XNode/XNode.h"
#include "Network/Http/CorvaneManager.h"
#include "Network/Http/Http.h"
#include "Network/Http/PlatformSettings.h"
#include "Network/Http/SecretStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <thread>

namespace ke::deviceauth
{
namespace
{
// The wall clock gives Unix time, because token expiries are absolute and are compared again after
// a restart. Sleeping is measured apart from it.
class SystemClock final : public Clock
{
public:
    int64_t UnixNow() override
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    void Sleep(double seconds, const std::atomic<bool>& cancel) override
    {
        // The steady clock measures the wait, so a change of the system time neither stretches nor
        // cuts it. The 20 ms slices bound how late a set `cancel` is noticed, and zero or negative
        // seconds return at once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!cancel.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

struct ClockStore
{
    // Guards the clock: replaced by tests, copied by every sign-in.
    Mutex mutex;
    // Shared ownership lets a run go on with the clock it fetched after SetClock has put another
    // in its place.
    std::shared_ptr<Clock> clock KE_GUARDED_BY(mutex) = std::make_shared<SystemClock>();
};

ClockStore& GetClockStore()
{
    // Built at the first use, which C++ makes safe between threads, so the clock is there even for
    // callers that run during static initialisation.
    static ClockStore store;
    return store;
}

// A string member; one of another type (a number, true, null, an object)
// counts as missing, so that no such value is taken for a code or a token.
const std::string& Member(XNode& node, std::string_view name)
{
    // The result is a reference, so the missing case needs a string that outlives the call. A
    // found text lives in `node`: copy it before the node is changed or destroyed.
    static const std::string kEmpty;
    XNode* child = node.FindChild(name);
    return child && child->value.GetKind() == XValueKind::Text ? child->value.GetText() : kEmpty;
}

// A number member (fractions truncated), or `fallback` when it is missing.
int64_t MemberInt(XNode& node, std::string_view name, int64_t fallback = 0)
{
    XNode* child = node.FindChild(name);
    return child ? child->value.GetInt64() : fallback;
}

// Whether the tokens go to the desktop's secret store; said once in the log.
bool UseSecretStore()
{
    // The choice is made at the first call and then holds for the life of the process; a secret
    // store that starts later is not noticed until the next start.
    static const bool use = [] {
        const bool available = network::secretstore::Available();
        if (available)
            KE_LOG_INFO("sign-in: the tokens are kept in the desktop's secret store");
        else
            KE_LOG_INFO("sign-in: no secret store runs on this desktop, the tokens are kept in \"{}\" readable by this "
                        "user only",
                        SignInSession::kTokenFileName);
        return available;
    }();
    return use;
}

// The secret store's key of a token file: its path, so that every user data
// folder has a session of its own.
std::string SecretKey(const FilePath& path)
{
    return PathToUtf8(path);
}

// Whether the session file is this user's own private file, as the writer
// leaves it: a regular file (no link), owned by this user, that no one else
// may read or change. Any other file was put there by someone else, or its
// tokens have been open to others: it is no session of this user's.
bool IsOwnPrivateFile(const FilePath& path)
{
    // lstat looks at the name itself and not at what a link points to, so a symbolic link fails
    // the regular-file test below.
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    // The mask keeps the six group and other bits: mode 0600 leaves 0 and passes, mode 0640 leaves
    // 0040 and fails.
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// A plain file left from before the secret store ran is still read, and goes
// at the next write.
bool ReadStored(const FilePath& path, std::string& text)
{
    // The secret store has precedence. When it holds nothing for this path, the search goes on
    // with the file, which is also where WriteStored puts the tokens if the store refuses them.
    if (UseSecretStore() && network::secretstore::Lookup(SecretKey(path), text))
        return true;
    // No file is the normal signed-out state, so it returns without the warning below.
    if (!FileExists(path))
        return false;
    if (!IsOwnPrivateFile(path))
    {
        // Said once: the session is read every few seconds.
        static std::atomic<bool> reported{false};
        // exchange returns the old value, so exactly one caller sees false and logs, even when
        // several threads read at the same time.
        if (!reported.exchange(true))
            KE_LOG_WARN("sign-in: \"{}\" is not this user's own private file; it is not taken as the session",
                        SignInSession::kTokenFileName);
        return false;
    }
    return FileStream::ReadTextFile(path, text);
}

// Puts the text where ReadStored will look first: the secret store when it runs and accepts, else
// the owner-only file. False means that the file, as the last resort, could not be written either.
bool WriteStored(const FilePath& path, const std::string& text)
{
    if (UseSecretStore())
    {
        if (network::secretstore::Store(SecretKey(path), "Kelvora Studio sign-in", text))
        {
            // The plain copy goes only after the store has accepted the text; the other order
            // could lose the session when the store refuses.
            FileSystem::Remove(path);
            return true;
        }
        KE_LOG_WARN("sign-in: the secret store refused the tokens, they are kept in \"{}\" readable by this user only",
                    SignInSession::kTokenFileName);
    }
    return FileStream::WriteOwnerOnlyFile(path, text);
}

// False when the file could not be removed: it is read again as the
// session at the next look.
bool RemoveStored(const FilePath& path)
{
    // ReadStored looks in both places, so both are dealt with here; otherwise a session left in
    // one of them would come back at the next read.
    if (UseSecretStore())
        network::secretstore::Clear(SecretKey(path));
    return FileSystem::Remove(path);
}

// Prefers the service's own description to `fallback`. The result may therefore be text from the
// peer, which is why callers pass it through EscapePeerText before it reaches the log.
std::string DescriptionOr(XNode& json, std::string fallback)
{
    const std::string& description = Member(json, "error_description");
    return description.empty() ? fallback : description;
}
} // namespace

std::shared_ptr<Clock> GetClock()
{
    ClockStore& store = GetClockStore();
    ke::MutexLock lock(store.mutex);
    // The copy is made while the lock is held, so a SetClock on another thread cannot release the
    // clock between the read and the caller's hold on it.
    return store.clock;
}

void SetClock(std::shared_ptr<Clock> clock)
{
    ClockStore& store = GetClockStore();
    ke::MutexLock lock(store.mutex);
    // The store is never left without a clock, so users of GetClock need no null test.
    store.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

Config Config::Default()
{
    Config config;
    config.auth_base = network::GetPlatformSettings().identityBase;
    return config;
}

// The parts are joined as they stand: the default realm gives the path
// "/realms/Kelvora/protocol/openid-connect/auth/device". A realm with characters that are special
// in a URL would have to be escaped before it is set.
std::string Config::DeviceEndpoint() const
{
    return auth_base + "/realms/" + realm + "/protocol/openid-connect/auth/device";
}

std::string Config::TokenEndpoint() const
{
    return auth_base + "/realms/" + realm + "/protocol/openid-connect/token";
}

std::string Config::RevokeEndpoint() const
{
    return auth_base + "/realms/" + realm + "/protocol/openid-connect/revoke";
}

// Uses a short-lived http object just for its escaping. When libcurl cannot be loaded the result
// is empty; a form built from it is not sent, since the post fails for the same reason.
std::string UrlEscape(const std::string& value)
{
    return network::http().escape(value);
}

// The result holds no raw line break, which keeps the token file on one line. Bytes from 0x80 up
// pass unchanged, so UTF-8 text stays as it is.
std::string JsonQuote(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    for (const char c : text)
    {
        switch (c)
        {
        case '"': quoted.append("\\\""); break;
        case '\\': quoted.append("\\\\"); break;
        case '\t': quoted.append("\\t"); break;
        case '\n': quoted.append("\\n"); break;
        case '\r': quoted.append("\\r"); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                quoted.append(fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c))));
            else
                quoted.push_back(c);
        }
    }
    quoted.push_back('"');
    return quoted;
}

bool PostForm(const std::string& url, const std::string& form, XNode& json, long& status, std::string& error)
{
    // Reset first, so that the refusal below does not leave the status of an earlier request with
    // the caller.
    status = 0;
    // Device codes and tokens never cross a network in the clear.
    if (!network::detail::IsAllowedManagerUrl(url))
    {
        error = "sign-in service address refused: plain http is allowed only to a loopback host";
        return false;
    }
    network::http request;
    std::string body;
    // A 4xx answer counts as transferred, because http reports transport failures only. Poll and
    // Refresh depend on this to read the "error" member of such answers.
    const bool transferred = request.post(
        &body, url, form,
        std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"});
    status = request.status();
    if (transferred || !body.empty())
    {
        json.Clear(true);
        if (!json.LoadJSONFileStr(body, std::string()))
        {
            error = "response was not JSON";
            return false;
        }
        return true;
    }
    error = request.error();
    return false;
}

// A JWT is header.payload.signature, each part in base64url. The middle part alone is decoded and
// the signature is not evaluated, so the fields are fit for showing a name, not for granting
// anything.
void Tokens::ReadIdentity()
{
    const size_t first = access_token.find('.');
    if (first == std::string::npos)
        return;
    // Both dots must be there with something between them: "a.b.c" gives the payload "b", while
    // "a..c" and "a.b" leave the fields alone.
    const size_t second = access_token.find('.', first + 1);
    if (second == std::string::npos || second == first + 1)
        return;
    std::string payload = access_token.substr(first + 1, second - first - 1);
    // base64url writes '-' and '_' where the standard alphabet has '+' and '/', so they are mapped
    // back before decoding.
    for (char& c : payload)
        c = c == '-' ? '+' : (c == '_' ? '/' : c);
    // JWTs leave out the padding. A payload of 10 characters gets two '=' to reach 12, one of 12
    // gets none.
    while (payload.size() % 4 != 0)
        payload.push_back('=');
    const std::vector<uint8_t> decoded = Base64Decode(payload);
    XNode json;
    json.Clear(true);
    if (decoded.empty() || !json.LoadJSONFileStr(std::string(decoded.begin(), decoded.end()), std::string()))
        return;
    // Once the payload parses, all three fields are replaced; a claim that is missing empties its
    // field.
    email = Member(json, "email");
    sub = Member(json, "sub");
    user = Member(json, "preferred_username");
    // The name to show falls back from the user name to the e-mail address and then to the
    // subject, so it is empty only when the payload holds none of them.
    if (user.empty())
        user = email.empty() ? sub : email;
}

// Shared by Poll and Refresh for a 200 answer. On false the two token strings have already been
// overwritten, so the caller must not go on using `tokens`.
bool ReadTokenResponse(XNode& json, Tokens& tokens)
{
    tokens.access_token = Member(json, "access_token");
    tokens.refresh_token = Member(json, "refresh_token");
    if (tokens.access_token.empty())
        return false;
    const int64_t now = GetClock()->UnixNow();
    // The service sends a lifetime in seconds and the stored value is an absolute time: 300
    // received at 1000 becomes 1300. Without "expires_in" the token counts as expired from now on,
    // so Upkeep will renew it. The saturating sum keeps a huge lifetime from wrapping into the
    // past.
    tokens.access_expires_at = SaturatingAdd(now, MemberInt(json, "expires_in"));
    const int64_t refreshIn = MemberInt(json, "refresh_expires_in");
    // 0 stands for "no known expiry" in Tokens, so a missing, zero or negative lifetime must not
    // be turned into a time.
    tokens.refresh_expires_at = refreshIn >= 1 ? SaturatingAdd(now, refreshIn) : 0;
    tokens.ReadIdentity();
    return true;
}

// First step of the flow: the result feeds the prompt and Poll. Failures come back in `error` and
// are logged here, so the caller need not log them again.
DeviceCode Begin(const Config& config)
{
    DeviceCode code;
    XNode json;
    long status = 0;
    std::string error;
    // The offline_access scope asks for a refresh token that stays usable beyond the browser
    // session; Upkeep needs one to renew the session later.
    const std::string form =
        "client_id=" + UrlEscape(config.client_id) + "&scope=" + UrlEscape("openid profile email offline_access");
    if (!PostForm(config.DeviceEndpoint(), form, json, status, error))
    {
        code.error = error;
        KE_LOG_WARN("device auth: start failed: {}", code.error);
        return code;
    }
    // PostForm returns true for any status with a JSON body, so an error answer has to be told
    // apart here.
    if (status != 200)
    {
        code.error = DescriptionOr(json, "sign-in service returned HTTP " + std::to_string(status));
        KE_LOG_WARN("device auth: start HTTP {}: {}", status, EscapePeerText(code.error));
        return code;
    }
    code.device_code = Member(json, "device_code");
    code.user_code = Member(json, "user_code");
    code.verification_uri = Member(json, "verification_uri");
    code.verification_uri_complete = Member(json, "verification_uri_complete");
    // The complete address, which carries the user code, is optional in the protocol. With the
    // plain one the user types the code by hand.
    if (code.verification_uri_complete.empty())
        code.verification_uri_complete = code.verification_uri;
    // A missing, zero or negative value keeps the default of 5 seconds. The cap comes before the
    // cast, since 4294967297 would otherwise be narrowed to 1. The lifetime below is treated the
    // same way, with 600 as its default.
    if (const int64_t interval = MemberInt(json, "interval"); interval >= 1)
        code.interval = static_cast<int32_t>(std::min<int64_t>(interval, INT32_MAX));
    if (const int64_t expiresIn = MemberInt(json, "expires_in"); expiresIn >= 1)
        code.expires_in = static_cast<int32_t>(std::min<int64_t>(expiresIn, INT32_MAX));
    if (code.device_code.empty() || code.verification_uri_complete.empty())
    {
        code.error = "sign-in service did not return a device code";
        KE_LOG_WARN("device auth: {}", code.error);
    }
    return code;
}

// One question to the token endpoint, without any waiting: the pace and the deadline are the
// caller's. `tokens` is meant for use after SignedIn, and `error` is set for Ended and Failed but
// not for Pending.
PollResult Poll(const Config& config, const DeviceCode& code, Tokens& tokens, std::string& error, bool* slowDown)
{
    if (slowDown)
        *slowDown = false;
    XNode json;
    long status = 0;
    std::string failure;
    const std::string form = "client_id=" + UrlEscape(config.client_id) + "&grant_type=" +
                             UrlEscape("urn:ietf:params:oauth:grant-type:device_code") +
                             "&device_code=" + UrlEscape(code.device_code);
    if (!PostForm(config.TokenEndpoint(), form, json, status, failure))
    {
        KE_LOG_INFO("device auth: poll failed ({}), retrying", failure);
        // A lost connection or an answer that is not JSON does not end the sign-in, as the user
        // may still be busy in the browser. The caller's deadline is what stops the retries.
        return PollResult::Pending;
    }
    if (status == 200)
    {
        if (!ReadTokenResponse(json, tokens))
        {
            error = "sign-in service returned no access token";
            return PollResult::Failed;
        }
        return PollResult::SignedIn;
    }
    // The protocol sends its interim states as errors with a status other than 200, so the "error"
    // member decides here and not the status.
    const std::string answer = Member(json, "error");
    if (answer == "authorization_pending" || answer == "slow_down")
    {
        if (slowDown)
            *slowDown = answer == "slow_down";
        return PollResult::Pending;
    }
    if (answer == "access_denied")
    {
        error = "sign-in was declined in the browser";
        return PollResult::Ended;
    }
    if (answer == "expired_token")
    {
        error = "the sign-in request timed out";
        return PollResult::Ended;
    }
    // The most telling text wins: the description, else the error code, else the bare status such
    // as "HTTP 503".
    error = DescriptionOr(json, answer.empty() ? "HTTP " + std::to_string(status) : answer);
    return PollResult::Failed;
}

// Three outcomes matter to Upkeep: true with new tokens, false with `rejected` set when the
// session is dead, and false without it when a later try may work.
bool Refresh(const Config& config, const std::string& refreshToken, Tokens& tokens, bool* rejected)
{
    if (rejected)
        *rejected = false;
    // No request is made for an empty token and `rejected` stays false, so a caller that wants to
    // drop such a session has to test for the empty token itself.
    if (refreshToken.empty())
        return false;
    XNode json;
    long status = 0;
    std::string error;
    const std::string form = "client_id=" + UrlEscape(config.client_id) + "&grant_type=refresh_token" +
                             "&refresh_token=" + UrlEscape(refreshToken);
    if (!PostForm(config.TokenEndpoint(), form, json, status, error))
    {
        KE_LOG_WARN("device auth: refresh failed: {}", error);
        return false;
    }
    if (status == 200)
    {
        // A 200 answer without an access token is no rejection, so the stored session is kept.
        if (!ReadTokenResponse(json, tokens))
            return false;
        // The service may leave out the refresh token when the old one stays valid. Without this
        // line the next write would store an empty one and the session could not be renewed again.
        if (tokens.refresh_token.empty())
            tokens.refresh_token = refreshToken;
        return true;
    }
    KE_LOG_INFO("device auth: refresh rejected (HTTP {}): {}", status, EscapePeerText(Member(json, "error")));
    // Status 400 sets it and 503 does not: a service in trouble must not cost the user the
    // session.
    if (rejected)
        *rejected = status >= 400 && status < 500;
    return false;
}

void Revoke(const Config& config, const std::string& refreshToken)
{
    if (refreshToken.empty())
        return;
    XNode json;
    long status = 0;
    std::string error;
    const std::string form = "client_id=" + UrlEscape(config.client_id) + "&token_type_hint=refresh_token" +
                             "&token=" + UrlEscape(refreshToken);
    // The outcome is dropped on purpose of the interface: Revoke returns nothing, and SignOut goes
    // on to delete the local session whether or not the service could be reached.
    PostForm(config.RevokeEndpoint(), form, json, status, error);
}

std::string TokensToJson(const Tokens& tokens, const Config& config)
{
    std::string json = "{";
    // Keys go in unescaped, so they must be plain literals; values pass through JsonQuote. The
    // last member needs `comma` false, or the object would end in a stray comma.
    const auto text = [&](const char* key, std::string_view value, bool comma = true) {
        json.append("\"").append(key).append("\":").append(JsonQuote(value));
        if (comma)
            json.push_back(',');
    };
    text("access_token", tokens.access_token);
    text("refresh_token", tokens.refresh_token);
    json.append("\"access_expires_at\":").append(std::to_string(tokens.access_expires_at)).push_back(',');
    json.append("\"refresh_expires_at\":").append(std::to_string(tokens.refresh_expires_at)).push_back(',');
    text("auth_base", config.auth_base);
    text("realm", config.realm);
    text("client_id", config.client_id);
    text("user", tokens.user);
    text("email", tokens.email);
    text("sub", tokens.sub, false);
    json.push_back('}');
    return json;
}

namespace detail
{
// Counterpart of TokensToJson. It works on text from the secret store and from the file alike and
// does not check that a token is present.
bool ReadTokenFile(const std::string& text, Tokens& tokens, Config& config)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Any text whose first character after white space is not '{', such as a JSON array, is turned
    // away before parsing, with `tokens` and `config` untouched.
    if (first == std::string::npos || text[first] != '{')
        return false;
    XNode json;
    json.Clear(true);
    if (!json.LoadJSONFileStr(text, std::string()))
        return false;
    // Missing members overwrite too, with an empty string or 0, so nothing of an earlier session
    // stays behind in `tokens`.
    tokens.access_token = Member(json, "access_token");
    tokens.refresh_token = Member(json, "refresh_token");
    tokens.access_expires_at = MemberInt(json, "access_expires_at");
    tokens.refresh_expires_at = MemberInt(json, "refresh_expires_at");
    tokens.user = Member(json, "user");
    tokens.email = Member(json, "email");
    tokens.sub = Member(json, "sub");
    // Unlike the tokens, empty or missing settings keep what the caller put in `config`. Stored
    // ones win, so that Refresh and Revoke speak to the service and client the tokens were issued
    // for.
    for (auto [key, field] : {std::pair{"auth_base", &config.auth_base}, std::pair{"realm", &config.realm},
                              std::pair{"client_id", &config.client_id}})
        if (const std::string& value = Member(json, key); !value.empty())
            *field = value;
    return true;
}
} // namespace detail

// Held through a shared_ptr by the session and by the run's thread, so the thread never needs a
// pointer to the session itself.
struct SignInSession::State
{
    // Guards the prompt, the error, the progress flag and the thread: the
    // sign-in thread writes the first three, the session's caller reads them
    // and starts and joins the thread.
    mutable Mutex mutex;
    std::string prompt KE_GUARDED_BY(mutex);
    std::string error KE_GUARDED_BY(mutex);
    bool inProgress KE_GUARDED_BY(mutex) = false;
    // Atomic and outside the mutex, because Clock::Sleep polls it while the run waits without
    // holding the lock.
    std::atomic<bool> cancel{false};
    Thread thread KE_GUARDED_BY(mutex);
};

SignInSession::SignInSession(FilePath userDataFolder)
    : m_folder(std::move(userDataFolder))
    , m_state(std::make_shared<State>())
{
}

SignInSession::~SignInSession()
{
    // Set before the join, which would otherwise last until the user answers or the request times
    // out. An HTTP request already under way still runs to its end first.
    m_state->cancel.store(true);
    JoinRun();
}

FilePath SignInSession::GetTokenFilePath() const
{
    return JoinPath(m_folder, kTokenFileName);
}

void SignInSession::JoinRun()
{
    Thread thread;
    {
        ke::MutexLock lock(m_state->mutex);
        // The thread is moved out under the lock and joined without it. The run takes the same
        // mutex to finish, so a join with the lock held would deadlock.
        thread = std::move(m_state->thread);
    }
    if (thread.Joinable())
        thread.Join();
}

void SignInSession::Wait()
{
    JoinRun();
}

void SignInSession::SignIn()
{
    {
        // The lock is given back before JoinRun, which takes it itself.
        ke::MutexLock lock(m_state->mutex);
        if (m_state->inProgress)
            return;
    }
    JoinRun(); // the thread of an ended run
    ke::MutexLock lock(m_state->mutex);
    // The flag is set before the thread starts, so IsSigningIn is true as soon as SignIn returns,
    // even if the thread has not yet run.
    m_state->inProgress = true;
    // A sign-out leaves the flag set after its run is over; without the reset the new run would
    // end at its first wait.
    m_state->cancel.store(false);
    m_state->error.clear();
    // State and path are captured by value and `this` is not. The thread may start while SignIn
    // still holds the lock; it then waits at its first use of the shared fields.
    m_state->thread = Thread("SignIn", [state = m_state, path = GetTokenFilePath()] {
        // Ends the run in one locked step, so the prompt does not outlive the progress flag. It
        // takes the mutex, so it must not be called with the lock held.
        const auto end = [&](const std::string& error, bool warn) {
            ke::MutexLock lock(state->mutex);
            state->error = error;
            state->prompt.clear();
            state->inProgress = false;
            if (warn)
                KE_LOG_WARN("sign-in: {}", EscapePeerText(error));
        };
        const Config config = Config::Default();
        const DeviceCode code = Begin(config);
        // No warning from here, since Begin has already logged the reason.
        if (!code.error.empty())
            return end(code.error, false);
        {
            ke::MutexLock lock(state->mutex);
            // The prompt is the user code, a tab and the address to open; whoever shows it splits
            // at the tab.
            state->prompt = code.user_code + "\t" + code.verification_uri_complete;
        }
        KE_LOG_INFO("sign-in: waiting for the browser, code {}", EscapePeerText(code.user_code));
        // One clock is kept for the waits and the deadline of the whole run, so that times from
        // two clocks are not compared.
        const std::shared_ptr<Clock> clock = GetClock();
        const int64_t deadline = SaturatingAdd(clock->UnixNow(), code.expires_in);
        // Keeps the wait positive, which the clamp below needs as its upper bound.
        int64_t wait = code.interval > 0 ? code.interval : 5;
        for (;;)
        {
            // A wait past the deadline ends there: the request is dead by
            // then, whatever interval the service asked for.
            const int64_t left = deadline - clock->UnixNow();
            // The added second carries the sleep past the deadline, as the test below asks for
            // strictly later. With 3 s left and a wait of 20, it sleeps 4 s and times out without
            // another poll; with 600 s left and a wait of 5, it sleeps 5.
            clock->Sleep(static_cast<double>(std::clamp<int64_t>(left + 1, 0, wait)), state->cancel);
            // A cancelled run ends with an empty error, so the caller does not show a failure the
            // user asked for.
            if (state->cancel.load())
                return end(std::string(), false);
            if (clock->UnixNow() > deadline)
                return end("the sign-in request timed out", false);
            Tokens tokens;
            std::string error;
            bool slowDown = false;
            switch (Poll(config, code, tokens, error, &slowDown))
            {
            // The service asks for 5 s more between polls from now on
            // (RFC 8628, 3.5); every other pending answer adds one.
            case PollResult::Pending: wait += slowDown ? 5 : 1; break;
            case PollResult::SignedIn:
            {
                ke::MutexLock lock(state->mutex);
                // Sign-out may come while the answer was on its way.
                if (!state->cancel.load() && !WriteStored(path, TokensToJson(tokens, config)))
                    state->error = "the sign-in could not be stored";
                state->prompt.clear();
                state->inProgress = false;
                // The error was cleared when the run began, so here it is empty unless the write
                // has just failed.
                if (state->error.empty() && !state->cancel.load())
                    KE_LOG_INFO("sign-in: signed in as '{}'", EscapePeerText(tokens.user));
                return;
            }
            case PollResult::Ended:
            // Poll leaves these outcomes to the caller to report, hence the warning; the text may
            // come from the service and is escaped in `end`.
            case PollResult::Failed: return end(error, true);
            }
        }
    });
}

void SignInSession::SignOut()
{
    // This tells a run to stop but does not wait for its thread; the next SignIn, Wait or the
    // destructor joins it.
    m_state->cancel.store(true);
    std::string text;
    Tokens tokens;
    Config config = Config::Default();
    const FilePath path = GetTokenFilePath();
    // The refresh token has to be read and revoked before the storage is cleared, since the stored
    // session is its source. The stored settings replace the defaults, so the request goes to the
    // service that issued it.
    if (ReadStored(path, text) && detail::ReadTokenFile(text, tokens, config))
        Revoke(config, tokens.refresh_token);
    const bool removed = RemoveStored(path);
    // Done whether or not the deletion worked, so the running client stops using the token either
    // way.
    network::CorvaneManager::Instance().SetAccessToken(std::string());
    {
        ke::MutexLock lock(m_state->mutex);
        m_state->prompt.clear();
        m_state->error.clear();
    }
    if (removed)
        KE_LOG_INFO("SignOut: cleared maker session");
    else
        KE_LOG_ERROR("SignOut: the maker session could not be deleted from \"{}\" and is still stored",
                     kTokenFileName);
}

bool HasFreshAccessToken(const Tokens& tokens, int64_t now)
{
    // With an expiry of 1000, the token is fresh at 969 (31 left) and stale at 970 (30 left). The
    // saturating difference keeps an extreme expiry from wrapping to the other side of the limit.
    return !tokens.access_token.empty() && SaturatingSub(tokens.access_expires_at, now) > 30;
}

// Gives the stored token while it is fresh, else tries one refresh. The result is empty when there
// is no usable session, and the call blocks for the length of the refresh request.
std::string SignInSession::Upkeep()
{
    std::string current;
    std::string text;
    Tokens tokens;
    Config config = Config::Default();
    const FilePath path = GetTokenFilePath();
    if (ReadStored(path, text) && detail::ReadTokenFile(text, tokens, config))
    {
        if (HasFreshAccessToken(tokens, GetClock()->UnixNow()))
            current = tokens.access_token;
        else
        {
            Tokens renewed;
            bool rejected = false;
            if (Refresh(config, tokens.refresh_token, renewed, &rejected))
            {
                WriteStored(path, TokensToJson(renewed, config));
                current = renewed.access_token;
                KE_LOG_INFO("sign-in: refreshed the session for '{}'", EscapePeerText(renewed.user));
            }
            else if (rejected || tokens.refresh_token.empty())
            {
                // A session without a refresh token can never be renewed, so once its access token
                // is stale it is dropped just like a refused one.
                if (RemoveStored(path))
                    KE_LOG_INFO("sign-in: session expired, signed out");
                else
                    KE_LOG_ERROR("sign-in: session expired, but it could not be deleted from \"{}\"", kTokenFileName);
            }
            else
                KE_LOG_INFO("sign-in: the session could not be refreshed now; it is kept for the next try");
        }
    }
    // Reached on every path: an empty string also takes an old token away from the manager. A
    // finished sign-in merely stores its tokens, so this call is what hands them over.
    network::CorvaneManager::Instance().SetAccessToken(current);
    return current;
}

std::string SignInSession::GetPrompt() const
{
    ke::MutexLock lock(m_state->mutex);
    return m_state->prompt;
}

std::string SignInSession::GetError() const
{
    // Empty after a success and after a cancelled run alike, so an empty text alone does not tell
    // that the user is signed in.
    ke::MutexLock lock(m_state->mutex);
    return m_state->error;
}

bool SignInSession::IsSigningIn() const
{
    ke::MutexLock lock(m_state->mutex);
    return m_state->inProgress;
}

bool SignInSession::ReadTokens(Tokens& tokens, Config& config) const
{
    std::string text;
    return ReadStored(GetTokenFilePath(), text) && detail::ReadTokenFile(text, tokens, config);
}

// An empty name means signed out. The access token's expiry is left out of account, since Upkeep
// can renew that token for as long as the refresh token lives.
std::string SignInSession::GetStatus() const
{
    Tokens tokens;
    Config config;
    if (!ReadTokens(tokens, config))
        return {};
    // An expiry of 0 is unknown and counts as still valid. A known one ends the session at that
    // very second: 1000 is over at 1000.
    if (tokens.refresh_expires_at != 0 && GetClock()->UnixNow() >= tokens.refresh_expires_at)
        return {};
    return tokens.user;
}
} // namespace ke::deviceauth
