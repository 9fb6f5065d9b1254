// The maker's sign-in as the client drives it: starting and reading a
// device-code sign-in, signing out and the signed-in maker id.
//
// The stored session is the sign-in's own (the desktop's secret store, else
// "qv_auth.json", owner-only; see Network/Http/DeviceAuth.h). The main
// thread owns mSignIn and its thread; the connect task on "LongPool"
// refreshes through a session object of its own
// (ClientServerConnection.cpp), since the upkeep needs nothing but the
// stored tokens.

#include "Network/Http/DeviceAuth.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"

namespace ke::studio
{
namespace
{
deviceauth::SignInSession& SessionOf(std::unique_ptr<deviceauth::SignInSession>& session)
{
    if (!session)
        session = std::make_unique<deviceauth::SignInSession>(GetContext().GetUserDataPath());
    return *session;
}
} // namespace

void Client::SignIn()
{
    SessionOf(mSignIn).SignIn();
}

void Client::SignOut()
{
    SessionOf(mSignIn).SignOut();
}

std::string Client::GetAuthStatus() const
{
    if (mSignIn)
        return mSignIn->GetStatus();
    return deviceauth::SignInSession(mContext.GetUserDataPath()).GetStatus();
}

std::string Client::GetAuthPrompt() const
{
    return mSignIn ? mSignIn->GetPrompt() : std::string();
}

std::string Client::GetAuthError() const
{
    return mSignIn ? mSignIn->GetError() : std::string();
}

void Client::WaitForSignIn()
{
    if (mSignIn)
        mSignIn->Wait();
}
} // namespace ke::studio
