// The AI tool files of a Corvane folder, copied from the SDK in the program's
// data folder. The hook commands try the Windows launcher first, then
// "python", then "python3" (the only one on most Linux systems).

#include "Core/Asset/AIToolFiles.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"
#include "Studio/App/Context.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace ke::studio
{
namespace
{
// Written only when copying the SDK's own launcher fails. In a MINGW, MSYS or CYGWIN shell the
// script path is turned into a Windows path first, because a native Windows Python cannot open a
// POSIX-style one. Each exec replaces the shell, so the caller gets Python's exit status directly.
constexpr const char* kShellLauncher = R"sh(#!/usr/bin/env bash
# Runs kelvo_cli.py from this folder with every argument passed on.
dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script="$dir/kelvo_cli.py"
case "$(uname -s)" in
  MINGW*|MSYS*|CYGWIN*)
    if command -v cygpath >/dev/null 2>&1; then
      script="$(cygpath -w "$script")"
    fi
    if command -v py >/dev/null 2>&1; then
      exec py -3 "$script" "$@"
    fi
    exec python "$script" "$@"
    ;;
esac
exec python3 "$script" "$@"
)sh";

// "%~dp0" expands to the batch file's own folder with a trailing backslash, which is why no
// separator stands before the script name.
constexpr const char* kBatchLauncher =
    "@echo off\n"
    "where py >nul 2>nul && (py -3 \"%~dp0kelvo_cli.py\" %*) || python \"%~dp0kelvo_cli.py\" %*\n";

// The name goes in unquoted and the result is pasted unescaped into JSON, so a script name must
// hold no spaces, quotes or backslashes.
std::string HookCommand(const char* script)
{
    return fmt::format("py -3 {0} || python {0} || python3 {0}", script);
}

std::string ClaudeSettings()
{
    // Doubled braces are fmt's escape for literal ones; the single "{}" takes the hook command.
    return fmt::format("{{\n"
                       "  \"hooks\": {{\n"
                       "    \"Stop\": [\n"
                       "      {{\"hooks\": [{{\"type\": \"command\", \"command\": \"{}\", \"timeout\": 30}}]}}\n"
                       "    ]\n"
                       "  }}\n"
                       "}}\n",
                       HookCommand("agent_log_sync.py"));
}

std::string CursorHooks()
{
    // One handler array serves all the events below, so the script itself has to tell them apart
    // if it needs to.
    const std::string hook = fmt::format("[{{\"command\": \"{}\", \"type\": \"command\", \"timeout\": 30}}]",
                                         HookCommand("cursor_agent_log_sync.py"));
    // This text is appended as it stands, not formatted, so its braces are single.
    std::string text = "{\n  \"version\": 1,\n  \"hooks\": {\n";
    const char* events[] = {"beforeSubmitPrompt", "afterAgentResponse", "afterShellExecution", "afterFileEdit", "stop"};
    // JSON allows no trailing comma: with five events, i = 4 gives 5 < 5, which is false, and
    // "stop" ends without one.
    for (size_t i = 0; i < std::size(events); ++i)
        text.append(fmt::format("    \"{}\": {}{}\n", events[i], hook, i + 1 < std::size(events) ? "," : ""));
    text.append("  }\n}\n");
    return text;
}

void MakeExecutable(const FilePath& path)
{
    // The error_code overload reports failure instead of throwing, so a file system that refuses
    // the change costs only a warning. Adding bits keeps the existing ones: 0644 becomes 0755.
    std::error_code error;
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, error);
    if (error)
        KE_LOG_WARN("CopyCorvaneAIFiles: cannot make '{}' executable: {}", PathToUtf8(path), error.message());
}
} // namespace

void Context::CopyCorvaneAIFiles(const FilePath& corvaneFolder, bool hooks)
{
    // Without the SDK folder nothing in the destination is touched, not even a hook configuration
    // that would otherwise be removed.
    const FilePath sdk = JoinPath(mAppDataPath, "Sdk/Corvane");
    if (!IsDirectory(sdk))
    {
        KE_LOG_WARN("CopyCorvaneAIFiles: '{}' does not exist, no AI files copied to '{}'", PathToUtf8(sdk),
                    PathToUtf8(corvaneFolder));
        return;
    }
    for (const AIToolFile& file : AIToolFiles())
    {
        const FilePath destination = JoinPath(corvaneFolder, std::string(file.destination));
        const std::string to = PathToUtf8(destination);
        // Sources are relative to the data folder, not to the SDK folder checked above.
        const std::string from = PathToUtf8(JoinPath(mAppDataPath, std::string(file.source)));
        switch (file.mode)
        {
        case AIToolFile::Mode::KeepExisting:
            // A file already there may hold the user's edits, so it is never replaced.
            if (!IsRegularFile(destination))
                Assets::Copy(from, to, 0);
            break;
        case AIToolFile::Mode::Overwrite:
            Assets::Copy(from, to, FileSystem::CopyOverwriteExisting);
            break;
        case AIToolFile::Mode::Tree:
            Assets::Copy(from, to, FileSystem::CopyOverwriteExisting | FileSystem::CopyRecursive);
            break;
        case AIToolFile::Mode::Launcher:
            if (!Assets::Copy(from, to, FileSystem::CopyOverwriteExisting))
                Assets::SaveTextFile(to, file.destination == "kelvo" ? kShellLauncher : kBatchLauncher);
            // Runs whether the launcher was copied or written from the built-in text, since
            // neither way is relied on to set the execute bits.
            if (file.destination == "kelvo")
                MakeExecutable(destination);
            break;
        case AIToolFile::Mode::HookScript:
            // With hooks off, scripts copied earlier stay; it is the configuration below that is
            // removed.
            if (hooks)
                Assets::Copy(from, to, FileSystem::CopyOverwriteExisting);
            break;
        case AIToolFile::Mode::HookConfig:
            if (hooks)
            {
                FileSystem::CreateDir(destination.parent_path());
                // Every destination other than the Cursor one gets the Claude settings, so a third
                // kind of hook configuration needs its own case here.
                Assets::SaveTextFile(to, file.destination == ".cursor/hooks.json" ? CursorHooks() : ClaudeSettings());
            }
            else
                FileSystem::Remove(destination);
            break;
        }
    }
}
} // namespace ke::studio
