#pragma once

// The text side of window script files: handler names, the stub that
// OpenLuaFileAtWidgetFunction writes into a script, and line search. A
// window script ends its table with a line "return self"; handlers are
// methods written "function self:<name>(<parameters>)".
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace ke::ui
{
class Widget;
enum class WidgetEvent : uint16_t;

// The 1-based number of the first line (lines end at line feeds) that
// contains the needle; -1 when none does.
int32_t FindLineContaining(std::string_view text, std::string_view needle);

// A Lua name: a letter or '_' first, then letters, digits and '_', and no
// reserved word.
bool IsLuaIdentifier(std::string_view name);

// The handler name given to a widget's event when none is named: the
// event's prefix ("Press", "Set", ...; none for OnRightPress, OnValueCommit
// and no event) and the widget's name without a leading 'w' (kept when it
// is the whole name), "UnnamedWidget" for an empty name.
std::string GeneratedHandlerName(const std::string& widgetName, WidgetEvent event);
// The stub's parameter list: "(w)", "(w, pos)", "(w, value)" or "(w, var)".
std::string_view HandlerParameters(WidgetEvent event);

// "function self:<func>(" .
std::string HandlerHeader(const std::string& func);
// Inserts "function self:<func><params>\n\nend\n\n" just before the last
// "return self" of the text; false (text unchanged) when there is none.
bool InsertHandlerStub(std::string& text, const std::string& func, std::string_view params);
} // namespace ke::ui
