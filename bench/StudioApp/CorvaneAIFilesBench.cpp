// CopyCorvaneAIFiles of a small SDK (the instructions, a rule and skill
// tree of 20 files, the CLI, the log scripts, no launchers) into a Corvane
// folder, next to "cp -r" of the same SDK folder.

#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Studio/App/Context.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;

// Made once per process, after clearing what an earlier run left in the folder. The SDK lies under
// app, and both benchmarks write to folders beside it, so the source stays as it was.
const fs::path& Fixture()
{
    static const fs::path root = [] {
        const fs::path folder = fs::temp_directory_path() / "kelvora-bench-ai-files";
        fs::remove_all(folder);
        const fs::path sdk = folder / "app/Sdk/Corvane";
        // Outside Sdk/Corvane, so cp does not copy this one. The contents are filler: that folder
        // gets 10 * 4,000 + 10 * 1,000 + 10 * 2,000 = 70,000 bytes in 30 files.
        ke::FileStream::WriteFile(folder / "app/Sdk/Script/kelvora.code-workspace", std::string(200, 'w'));
        for (const char* name : {"apiEmmyKelvora.lua", "AGENTS.md", "CLAUDE.md", "kelvo_cli.py", "agent_log_sync.py",
                                 "cursor_agent_log_sync.py", "codex_agent_log_sync.py", "codex_agent_log_setup.py",
                                 "hermes_agent_log_sync.py", "hermes_agent_log_setup.py"})
            ke::FileStream::WriteFile(sdk / name, std::string(4000, 'x'));
        for (int i = 0; i < 10; ++i)
        {
            ke::FileStream::WriteFile(sdk / ".cursor/rules" / ("rule" + std::to_string(i) + ".mdc"),
                                      std::string(1000, 'r'));
            ke::FileStream::WriteFile(sdk / "Skills" / ("skill" + std::to_string(i)) / "SKILL.md",
                                      std::string(2000, 's'));
        }
        return folder;
    }();
    return root;
}

void BM_CopyCorvaneAIFiles(benchmark::State& state)
{
    ke::studio::Context& context = ke::studio::GetContext();
    context.SetAppDataPath(Fixture() / "app");
    const fs::path corvane = Fixture() / "corvane";
    for (auto _ : state)
    {
        state.PauseTiming();
        // The target folder and the asset database are reset off the clock, so that each iteration
        // is a first copy and not an update of the last one.
        fs::remove_all(corvane);
        ke::asset::detail::ResetDatabase();
        state.ResumeTiming();
        context.CopyCorvaneAIFiles(corvane, true);
    }
}
BENCHMARK(BM_CopyCorvaneAIFiles)->Unit(benchmark::kMillisecond);

void BM_CpRecursiveSameSdk(benchmark::State& state)
{
    const fs::path target = Fixture() / "cp-target";
    // The quotes keep a path with spaces as one argument for the shell.
    const std::string command = "cp -r '" + (Fixture() / "app/Sdk/Corvane").string() + "' '" + target.string() + "'";
    for (auto _ : state)
    {
        state.PauseTiming();
        // The target must be gone before each run: cp -r into an existing folder would put the
        // copy inside it, as cp-target/Corvane.
        fs::remove_all(target);
        state.ResumeTiming();
        // The time includes starting a shell and the cp process, which the copy inside the
        // studio's own process does not pay.
        benchmark::DoNotOptimize(std::system(command.c_str()));
    }
}
BENCHMARK(BM_CpRecursiveSameSdk)->Unit(benchmark::kMillisecond);
} // namespace
