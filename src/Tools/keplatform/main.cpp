// keplatform: the platform's doors from the command line.
//
//   keplatform [--user-data DIR] sign-in
//       signs in with the device code: prints the prompt (user code, a tab,
//       the verification link), waits for the browser and prints
//       "sign-in: signed in as '<user>'" or "sign-in: <error>"
//   keplatform [--user-data DIR] sign-out
//       revokes the stored session and deletes the token file
//   keplatform [--user-data DIR] status
//       prints the signed-in name (an empty line when signed out)
//   keplatform [--user-data DIR] corvane URL
//       asks where the Corvane's server runs and prints the address, the
//       port and the UI port, one a line
//
// DIR defaults to the application's user data folder ("UserData" in the
// per-user data folder). The platform's addresses come from the environment
// (Network/Http/PlatformSettings.h). The log goes to stderr. Text from the
// identity service (names, the prompt, log lines that quote them) is printed
// with its control characters and backslashes as \xNN, so that no answer can
// move the terminal's cursor or change its state. Exit status: 0 on
// success, 1 on failure, 2 for bad arguments.

#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/System/LogSetup.h"
#include "Network/Http/CorvaneManager.h"
#include "Network/Http/DeviceAuth.h"

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace
{
using namespace ke;

constexpr int kFailed = 1;
constexpr int kBadArguments = 2;

int Usage()
{
    std::fprintf(stderr, "usage: keplatform [--user-data DIR] sign-in | sign-out | status | corvane URL\n");
    return kBadArguments;
}

std::string Printable(const std::string& text)
{
    std::string printable;
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\')
            printable += fmt::format("\\x{:02x}", byte);
        else
            printable.push_back(c);
    }
    return printable;
}

// The log on stderr, one "level: message" a line.
class PrintableStderrSink final : public spdlog::sinks::base_sink<std::mutex>
{
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        const std::string text(msg.payload.data(), msg.payload.size());
        const auto level = spdlog::level::to_string_view(msg.level);
        std::fprintf(stderr, "%.*s: %s\n", int(level.size()), level.data(), Printable(text).c_str());
    }
    void flush_() override { std::fflush(stderr); }
};

int SignIn(deviceauth::SignInSession& session)
{
    session.SignIn();
    // The prompt stands once the service has given a code.
    while (session.IsSigningIn() && session.GetPrompt().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (const std::string prompt = session.GetPrompt(); !prompt.empty())
    {
        const size_t tab = prompt.find('\t');
        std::printf("%s\t%s\n", Printable(prompt.substr(0, tab)).c_str(),
                    tab == std::string::npos ? "" : Printable(prompt.substr(tab + 1)).c_str());
        std::fflush(stdout);
    }
    session.Wait();
    if (const std::string error = session.GetError(); !error.empty())
    {
        std::printf("sign-in: %s\n", error.c_str());
        return kFailed;
    }
    std::printf("sign-in: signed in as '%s'\n", Printable(session.GetStatus()).c_str());
    return 0;
}

int Corvane(const std::string& url)
{
    network::CorvaneManager::CorvaneServerInfo server;
    if (!network::CorvaneManager::Instance().GetCorvaneServer(server, url))
    {
        std::printf("corvane: %s\n", server.error.empty() ? "failed" : server.error.c_str());
        return kFailed;
    }
    std::printf("%s\n%u\n%u\n", server.address.c_str(), unsigned(server.port), unsigned(server.portUI));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    FilePath folder;
    int next = 1;
    if (argc > 2 && std::string(argv[1]) == "--user-data")
    {
        folder = Utf8ToGenericPath(argv[2]);
        next = 3;
    }
    if (next >= argc)
        return Usage();
    const std::string command = argv[next];

    InitLogger("keplatform", CoreMessageLevel::Info, false, CoreMessageLevel::Warn);
    GetLogger()->sinks().push_back(std::make_shared<PrintableStderrSink>());
    RegisterCoreEnums();
    if (folder.empty())
    {
        const FilePath pref = GetPrefPath("Kelvora", "Kelvora Studio");
        if (pref.empty())
        {
            std::fprintf(stderr, "keplatform: Failed to initialize user data directory 'UserData'\n");
            return kFailed;
        }
        folder = JoinPath(pref, "UserData");
    }
    if (!FileExists(folder))
        FileSystem::CreateDir(folder);

    deviceauth::SignInSession session(folder);
    if (command == "sign-in" && next + 1 == argc)
        return SignIn(session);
    if (command == "sign-out" && next + 1 == argc)
    {
        session.SignOut();
        return 0;
    }
    if (command == "status" && next + 1 == argc)
    {
        std::printf("%s\n", Printable(session.GetStatus()).c_str());
        return 0;
    }
    if (command == "corvane" && next + 2 == argc)
        return Corvane(argv[next + 1]);
    return Usage();
}
