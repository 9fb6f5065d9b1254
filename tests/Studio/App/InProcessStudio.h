#pragma once

// A studio that runs in the test's own process: while the scope lives the
// context is reset to the flavour and the user data folder lies below the
// home (XDG_DATA_HOME = home/data); when it ends the session hooks the test
// set and the context are cleared and XDG_DATA_HOME is unset. A studio fills
// the type registry itself, once per process.

#include "Core/Math/CommandLine.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ke::test
{
class InProcessStudio
{
public:
    InProcessStudio(std::filesystem::path home, studio::Flavour flavour) : m_home(std::move(home))
    {
        setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
        studio::Context& context = studio::GetContext();
        context.Reset();
        context.SetFlavour(flavour);
    }
    ~InProcessStudio()
    {
        studio::GetSessionHooks() = {};
        studio::GetContext().Reset();
        unsetenv("XDG_DATA_HOME");
    }
    InProcessStudio(const InProcessStudio&) = delete;
    InProcessStudio& operator=(const InProcessStudio&) = delete;

    // Runs the studio to its end as the program in home/bin, with the
    // options and its log on stdout; true when it failed. The program's
    // folder (and so its data folder) lies below the home.
    bool Run(const std::string& program, const std::string& options) const
    {
        return studio::RunStudio(
            CommandLine(options + " --force-stdout-logsink 1", (m_home / "bin" / program).string()));
    }

private:
    std::filesystem::path m_home;
};
} // namespace ke::test
