// The "effect_defines<n>" options of the command line: rules that give
// effects whose name matches a pattern extra lines before their shader text.

#include "Core/Math/CommandLine.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Renderer/Effect.h"
#include "Renderer/Renderer.h"

#include <fmt/format.h>

#include <mutex>
#include <regex>

namespace ke::renderer
{
struct EffectDefinePattern
{
    std::regex regex;
};

namespace
{
std::vector<EffectDefineRule> gRules;
std::once_flag gRulesOnce;

void BuildRules(const CommandLine* commandLine, std::vector<EffectDefineRule>& rules)
{
    rules.clear();
    if (commandLine == nullptr)
        return;
    for (int n = 0; n < 100; ++n)
    {
        const std::string* value = commandLine->FindOption(fmt::format("effect_defines{}", n));
        if (value == nullptr || value->empty())
            continue;
        std::vector<std::string> pieces = SplitString(*value, ";");
        if (pieces.size() < 2)
        {
            KE_LOG_ERROR("Invalid CLI define: {}", *value);
            continue;
        }
        EffectDefineRule rule;
        rule.pattern = pieces.front();
        // Compiled once here: a pattern that is no ECMAScript expression is
        // refused like a malformed option instead of throwing at a draw.
        try
        {
            rule.expression = std::make_shared<const EffectDefinePattern>(
                EffectDefinePattern{std::regex(rule.pattern, std::regex::ECMAScript)});
        }
        catch (const std::regex_error&)
        {
            KE_LOG_ERROR("Invalid CLI define: {}", *value);
            continue;
        }
        rule.lines.assign(pieces.begin() + 1, pieces.end());
        rules.push_back(std::move(rule));
    }
}
} // namespace

const std::vector<EffectDefineRule>& EffectDefineRules()
{
    std::call_once(gRulesOnce, [] { BuildRules(GetCommandLine(), gRules); });
    return gRules;
}

void RebuildEffectDefineRules(const CommandLine* commandLine)
{
    std::call_once(gRulesOnce, [] {});
    BuildRules(commandLine, gRules);
}

void AppendEffectDefineLines(const std::string& effectName, std::string& text)
{
    for (const EffectDefineRule& rule : EffectDefineRules())
        if (std::regex_match(effectName, rule.expression->regex))
            for (const std::string& line : rule.lines)
                text.append(line).push_back('\n');
}
} // namespace ke::renderer
