#include "Core/Asset/AIToolFiles.h"

#include <string>
#include <vector>

namespace ke
{
namespace
{
using Mode = AIToolFile::Mode;

constexpr AIToolFile kFiles[] = {
    {"Sdk/Script/kelvora.code-workspace", "kelvora.code-workspace", Mode::KeepExisting},
    {"Sdk/Corvane/apiEmmyKelvora.lua", "apiEmmyKelvora.lua", Mode::Overwrite},
    {"Sdk/Corvane/.cursor", ".cursor", Mode::Tree},
    {"Sdk/Corvane/AGENTS.md", "AGENTS.md", Mode::Overwrite},
    {"Sdk/Corvane/CLAUDE.md", "CLAUDE.md", Mode::Overwrite},
    {"Sdk/Corvane/kelvo_cli.py", "kelvo_cli.py", Mode::Overwrite},
    {"Sdk/Corvane/Skills", "Skills", Mode::Tree},
    {"Sdk/Corvane/kelvo", "kelvo", Mode::Launcher},
    {"Sdk/Corvane/kelvo.bat", "kelvo.bat", Mode::Launcher},
    {"Sdk/Corvane/agent_log_sync.py", "agent_log_sync.py", Mode::HookScript},
    {"", ".claude/settings.json", Mode::HookConfig},
    {"Sdk/Corvane/cursor_agent_log_sync.py", "cursor_agent_log_sync.py", Mode::HookScript},
    {"Sdk/Corvane/codex_agent_log_sync.py", "codex_agent_log_sync.py", Mode::HookScript},
    {"Sdk/Corvane/codex_agent_log_setup.py", "codex_agent_log_setup.py", Mode::HookScript},
    {"Sdk/Corvane/hermes_agent_log_sync.py", "hermes_agent_log_sync.py", Mode::HookScript},
    {"Sdk/Corvane/hermes_agent_log_setup.py", "hermes_agent_log_setup.py", Mode::HookScript},
    {"", ".cursor/hooks.json", Mode::HookConfig},
};

constexpr std::string_view kReservedFolders[] = {".claude", ".cursor", "Skills"};
// Instructions that Claude Code reads wherever they lie: a sub-folder's own
// once the agent works on its files, the local one beside the project's.
constexpr std::string_view kInstructionFileNames[] = {"CLAUDE.md", "CLAUDE.local.md"};
// Files of the folder's top that the tools read as their project's: the
// MCP servers Claude Code offers to start (commands run on this machine) and
// Cursor's rules.
constexpr std::string_view kReservedTopFiles[] = {".mcp.json", ".cursorrules"};

// The path's segments after normalising; a ".." above the top is dropped,
// as it would leave the folder (the receiver refuses such paths anyway).
std::vector<std::string_view> Segments(std::string_view path, std::string& storage)
{
    storage.assign(path);
    for (char& c : storage)
        if (c == '\\')
            c = '/';
    std::vector<std::string_view> segments;
    std::string_view rest(storage);
    while (!rest.empty())
    {
        const size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..")
        {
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    return segments;
}
} // namespace

std::span<const AIToolFile> AIToolFiles()
{
    return kFiles;
}

bool IsReservedAIToolPath(std::string_view relPath)
{
    std::string storage;
    const std::vector<std::string_view> segments = Segments(relPath, storage);
    if (segments.empty())
        return false;
    for (const std::string_view folder : kReservedFolders)
        if (segments.front() == folder)
            return true;
    for (const std::string_view name : kInstructionFileNames)
        if (segments.back() == name)
            return true;
    for (const std::string_view name : kReservedTopFiles)
        if (segments.front() == name)
            return true;
    std::string joined;
    for (const std::string_view segment : segments)
    {
        if (!joined.empty())
            joined.push_back('/');
        joined.append(segment);
        for (const AIToolFile& file : kFiles)
            if (joined == file.destination)
                return true;
    }
    return false;
}
} // namespace ke
