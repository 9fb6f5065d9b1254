// kelvora-server: the server application.
#include "Studio/App/ProgramMain.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/Mcp/McpHooks.h"
#include "Studio/Server/ServerSession.h"

// Hands the shared session hooks to both installers before the program runs, because RenderView
// silently skips server drawing while serverRender is unset.
int main(int argc, char** argv)
{
    ke::studio::InstallServerSession(ke::studio::GetSessionHooks());
    ke::studio::InstallMcp(ke::studio::GetSessionHooks());
    return ke::studio::RunProgram(argc, argv, ke::studio::Flavour::Server);
}
