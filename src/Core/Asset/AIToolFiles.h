#pragma once

// What a Corvane folder holds for AI coding tools: the destinations that
// Context::CopyCorvaneAIFiles fills from the SDK (agent instructions, skills,
// the "kelvo" tool and its launchers, the agent-log scripts and the hook
// configurations that make the tools run them).
//
// These files steer the AI tools, and the hooks and launchers run code on
// the user's machine, so only the program itself writes them: a file that a
// peer sends (a server's asset transfer, script and shader sync; a client's
// upload or script into the server's Corvane) whose path in the Corvane
// folder is one of them, or lies under ".claude/", ".cursor/" or "Skills/",
// is refused (IsReservedAIToolPath). So is every other file that these
// tools take from the folder as instructions or commands: "CLAUDE.md" and
// "CLAUDE.local.md" in any folder, and ".mcp.json" and ".cursorrules" at the
// top with anything below those names. The check normalises the
// path first ('\' as '/', "." and empty segments dropped, ".." applied), so
// no spelling of a reserved path passes.
//
// Constants; any thread may read them.

#include <span>
#include <string_view>

namespace ke
{
struct AIToolFile
{
    enum class Mode
    {
        KeepExisting, // copied only when the destination is not a file yet
        Overwrite,    // one file, replaced
        Tree,         // a whole folder tree, replaced file by file
        Launcher,     // one file, replaced; a built-in text when the copy fails
        HookScript,   // hooks on only; one file, replaced
        HookConfig,   // built in: written with hooks on, removed with hooks off
    };
    // The source relative to the program's data folder (empty when built in).
    std::string_view source;
    // The destination relative to the Corvane folder.
    std::string_view destination;
    Mode mode;
};

// Every destination in the order the copy handles them.
std::span<const AIToolFile> AIToolFiles();

// True when the path, relative to the Corvane folder, names or lies below
// one of the destinations, lies under ".claude/", ".cursor/" or "Skills/",
// ends in a file named "CLAUDE.md" or "CLAUDE.local.md", or names or lies
// below ".mcp.json" or ".cursorrules" at the top.
bool IsReservedAIToolPath(std::string_view relPath);
} // namespace ke
