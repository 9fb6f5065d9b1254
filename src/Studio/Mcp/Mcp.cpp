/*
 * Answers MCP clients in JSON-RPC 2.0, one message per line over a socket. Received bytes are cut
 * into lines and parsed into McpMessage; AddMessage then answers at once or queues the tool call.
 * Update works on one queued call at a time, in order of arrival, and enters the same handler
 * again until a FinishWith method answers and drops m_current. Calls for the other side of the
 * connection leave a request in the MCP object, which the session takes, marks as sent and fills
 * with a result, or which ends by a time limit. m_mutex guards the queue and its byte count.
 */
#include "Studio/Mcp/Mcp.h"

#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/KEAny/Guid.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/RunLuaMessage.h"
#include "Core/System/Log.h"
#include "Core/Services/OSServices.h"
#include "Core/System/PeerText.h"
#include "Network/MCP/McpSocketServer.h"
#include "Studio/App/Context.h"
#include "Studio/App/ShaderErrorLines.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace ke::studio
{
namespace
{
// A Lua call longer than this is no longer a frame's work.
constexpr double kBusyReportSeconds = 1.0;
// The JSON-RPC 2.0 error codes.
constexpr int64_t kParseError = -32700;
// Sent for JSON that is no object, for an id of a wrong kind and for a line past the length limit.
constexpr int64_t kInvalidRequest = -32600;
// Sent for a method outside initialize, tools/list, ping and tools/call. An unknown tool is a
// fault of the params instead.
constexpr int64_t kMethodNotFound = -32601;
// Sent with the text CheckToolCall returns, so the caller learns which argument to change.
constexpr int64_t kInvalidParams = -32602;
// Where every response begins: the id follows these members.
constexpr std::string_view kAnswerHead = R"({"jsonrpc":"2.0","id":)";

// A peer's text as the log shows it: escaped, and cut after
// MCP::kLoggedPeerTextBytes bytes with the length it had.
std::string LoggedPeerText(std::string_view text)
{
    if (text.size() <= MCP::kLoggedPeerTextBytes)
        return EscapePeerText(text);
    // The cut is made before escaping, so the limit counts the peer's bytes; the escaped text in
    // the log may be longer than that.
    return fmt::format("{}... ({} bytes)", EscapePeerText(text.substr(0, MCP::kLoggedPeerTextBytes)), text.size());
}

// The JSON value that starts at text[at], skipped: `at` ends past it. The
// text is valid JSON.
void SkipValue(std::string_view text, size_t& at)
{
    // Counts the open objects and arrays. A plain value leaves it at 0, so the loop ends after one
    // round; for [1,{"a":2}] it goes 1, 2, 1, 0 and ends past the last bracket. The caller must
    // stand on the value's first character, since a leading blank would end the loop too.
    int depth = 0;
    do
    {
        const char c = text[at];
        if (c == '"')
        {
            // Brackets inside a string must not change the depth, so the string is passed over
            // whole. A backslash takes the next character with it, which keeps an escaped quote
            // from ending the string early.
            for (++at; text[at] != '"'; ++at)
                if (text[at] == '\\')
                    ++at;
            ++at;
        }
        else if (c == '{' || c == '[')
        {
            ++depth;
            ++at;
        }
        else if (c == '}' || c == ']')
        {
            --depth;
            ++at;
        }
        else if (c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
            ++at;
        else
            at = std::min(text.find_first_of(",}] \t\r\n", at), text.size());
    } while (depth > 0);
}

// A JSON string's text (from its opening quote), decoded as far as a
// member name needs: an escape that is no ASCII character becomes a byte no
// name holds.
std::string MemberName(std::string_view text, size_t& at)
{
    std::string name;
    // Ends on the closing quote, which the line after the loop steps over, so the caller continues
    // at the colon.
    for (++at; text[at] != '"'; ++at)
    {
        if (text[at] != '\\')
        {
            name.push_back(text[at]);
            continue;
        }
        const char escape = text[++at];
        if (escape != 'u')
        {
            name.push_back(escape);
            continue;
        }
        unsigned code = 0;
        std::from_chars(text.data() + at + 1, text.data() + at + 5, code, 16);
        // The zero byte stands for a character outside ASCII; it keeps such a name from matching
        // one of the plain names looked up here.
        name.push_back(code < 0x80 ? static_cast<char>(code) : '\0');
        at += 4;
    }
    ++at;
    return name;
}

// The text of the first member `name` of the object that the valid JSON
// text is, as it was sent (an XNode keeps a number only as its value).
std::string RawMemberText(std::string_view text, std::string_view name)
{
    // The text must be an object; both callers get here only after Load has seen the opening
    // brace. For {"id":1.50} the name ends at 5, the value starts at 6 and SkipValue stops at 10,
    // which gives "1.50" with its last zero.
    size_t at = text.find('{') + 1;
    for (;;)
    {
        // Passes the comma and blanks before the next name. A closing brace found here is the
        // object's own, since SkipValue has already consumed the nested ones.
        at = text.find_first_of("\"}", at);
        if (at == std::string_view::npos || text[at] == '}')
            return {};
        const std::string member = MemberName(text, at);
        at = text.find_first_not_of(" \t\r\n:", at);
        const size_t start = at;
        SkipValue(text, at);
        if (member == name)
            return std::string(text.substr(start, at - start));
    }
}

// Searches the direct children in order and returns the first match, or null. The pointer belongs
// to the tree and is valid only as long as the node is.
const XNode* FindMember(const XNode& node, std::string_view name)
{
    for (const auto& child : node.children)
        if (child->name == name)
            return child.get();
    return nullptr;
}

XNode* FindMember(XNode& node, std::string_view name)
{
    // Casting const away is sound here because the node came in as non-const; the search itself
    // stays in one place.
    return const_cast<XNode*>(FindMember(static_cast<const XNode&>(node), name));
}

// The text of a member without typing it (a typed getter would turn the
// string "12" into a number).
std::string MemberText(const XNode& node, std::string_view name)
{
    const XNode* member = FindMember(node, name);
    if (!member)
        return {};
    switch (member->value.GetKind())
    {
    case XValueKind::Object:
    case XValueKind::Array:
    case XValueKind::Null:
        // A missing member, a null and a container all read as empty text. A caller that must tell
        // "absent" from "empty" needs FindMember or HasArgument.
        return {};
    default:
        return member->value.GetText();
    }
}

// Copies the value by its kind, so the text "12" stays a text and does not come back to the peer
// as a number.
void CopyScalar(XNode& to, const XNode& from)
{
    const XValue& value = from.value;
    switch (value.GetKind())
    {
    case XValueKind::Int64:
        to.value.SetInt64(value.GetInt64());
        break;
    case XValueKind::Double:
        to.value.SetDouble(value.GetDouble());
        break;
    case XValueKind::Bool:
        to.value.SetBool(value.GetBool());
        break;
    case XValueKind::Text:
        to.value.SetText(value.GetText());
        break;
    default:
        // Objects and arrays are not copied; they come out as null, like a null itself.
        to.value.SetNull();
        break;
    }
}

// The response's id: the request's, null without one. A number stands as
// null here: SendJSON writes the number's text as it came.
void AddId(XNode& document, const McpMessage* message)
{
    XNode& id = document.AddChild("id");
    if (message && message->idNode && message->idNumberText.empty())
        CopyScalar(id, *message->idNode);
    else
        id.value.SetNull();
}

// JSON text is UTF-8, and the writer copies a text's bytes as they are. The
// texts of an answer come from scripts, clients and object names, which may
// hold any bytes; a peer's parser refuses the whole answer for one that is no
// part of a UTF-8 character. Each such byte becomes U+FFFD, as a UTF-8
// decoder would show it; valid characters stay as they were.
std::string ValidUtf8(std::string text)
{
    // Stays empty until the first bad byte is met, so a valid text is handed back without being
    // rebuilt.
    std::string out;
    bool replaced = false;
    for (size_t at = 0; at < text.size();)
    {
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0 && !replaced)
        {
            replaced = true;
            // The valid start of the text is taken over once, at the first bad byte. For the bytes
            // 61 FF 62, `out` becomes 61, then gets the three replacement bytes, then 62: five
            // bytes in all.
            out.assign(text, 0, at);
        }
        if (length == 0)
            out += "\xEF\xBF\xBD";
        else if (replaced)
            out.append(text, at, length);
        // A bad byte advances by one only, so a valid character right after it is still found.
        at += length == 0 ? 1 : length;
    }
    return replaced ? out : text;
}

// Cleans the text on its way into the tree, so callers may pass script output or object names as
// they are.
XNode& AddText(XNode& parent, std::string_view name, std::string text)
{
    XNode& child = parent.AddChild(name);
    child.value.SetText(ValidUtf8(std::move(text)));
    return child;
}

void AddTextList(XNode& parent, std::string_view name, const std::vector<std::string>& texts)
{
    XNode& list = parent.AddChild(name);
    // Made an array before the loop, so that an empty list is written as an array as well and the
    // reader finds the member in either case.
    list.value.SetArray();
    for (const std::string& text : texts)
        list.AddArrayItem().value.SetText(ValidUtf8(text));
}

// One argument of a tool. The pointers are not owned: they must point to literals or to strings
// that live as long as the table, as the static texts in Tools do.
struct ToolProperty
{
    const char* name;
    const char* type;
    const char* description;
};

// One entry of the tool table, which both AnswerToolsList and CheckToolCall read, so that the
// served schema and the check agree. A name in `required` is enforced only if `properties` has it
// too, because the check walks the properties.
struct Tool
{
    const char* name;
    const char* description;
    std::vector<ToolProperty> properties;
    std::vector<std::string> required;
};

// A format string with one gap for the axis. The doubled braces are fmt's escape for a single one,
// so up={{0,1,0}} reaches the client as up={0,1,0}.
const char* const kCameraPos = "Camera position {} coordinate in world space. Axes: right={{1,0,0}}, up={{0,1,0}}, "
                               "forward={{0,0,-1}}. Optional when client_id is set (omit to use the client's "
                               "current camera).";
// Formatted like kCameraPos; the gap takes the axis together with its angle's name, as in "X
// (yaw)".
const char* const kCameraRot = "Camera rotation {} in degrees. Euler angles applied as YXZ. To look straight down "
                               "use rot={{0,-90,0}}. Optional when client_id is set (omit to use the client's "
                               "current camera).";

const std::vector<Tool>& Tools()
{
    // Built at the first call and not changed afterwards, which is what lets FindTool hand out
    // pointers into it.
    static const std::vector<Tool> tools = [] {
        // Static because the table keeps c_str() pointers into these strings; a local vector would
        // leave them dangling once the lambda returns.
        static std::vector<std::string> texts;
        // Filled before the table takes its pointers. Entries 0 to 2 are the position axes and 3
        // to 5 the rotation axes, the order in which the camera properties below use them.
        texts = {fmt::format(fmt::runtime(kCameraPos), "X"),         fmt::format(fmt::runtime(kCameraPos), "Y"),
                 fmt::format(fmt::runtime(kCameraPos), "Z"),         fmt::format(fmt::runtime(kCameraRot), "X (yaw)"),
                 fmt::format(fmt::runtime(kCameraRot), "Y (pitch)"), fmt::format(fmt::runtime(kCameraRot), "Z (roll)")};
        // A new tool needs a branch in Update as well: a name that Update does not test for falls
        // through to the Lua error collection.
        return std::vector<Tool>{
            {"get_app_status",
             "Get the current application state and role (Client or Server), e.g.: \"Server, Loading\", \"Client, "
             "Connecting\"",
             {},
             {}},
            {"run_lua_on_server",
             "Execute Lua code on the server and return stringified Results, Errors, and Prints. Use 'return ...' "
             "for return values, print(...) for output.",
             {{"code", "string",
               "Lua code to execute. Use 'return ...' for return values, print(...) for printed output."}},
             {"code"}},
            {"run_lua_on_client",
             "Execute Lua code on a client. When MCP is on server, requires client_id (integer). When MCP is on "
             "client, runs locally. Returns Results, Errors, and Prints.",
             {{"code", "string", "Lua code to execute. Use 'return ...' for return values, print(...) for output."},
              {"client_id", "integer",
               "ID of the client to run the code on. Required when MCP is connected to server. Use get_lua_errors to "
               "discover connected client IDs."}},
             {"code"}},
            {"capture_screenshot",
             "Capture a JPEG screenshot. Specify camera position/rotation in world space, or target_object_id to "
             "auto-frame an object (preferred for anything that moves - the camera is re-derived at capture time), "
             "or omit both with client_id to capture what the client currently sees. When MCP is on server, pass "
             "client_id to capture from a connected client's viewport.",
             {{"max_width", "integer",
               "Maximum width of the output image in pixels. 0 means use the full viewport width."},
              {"max_height", "integer",
               "Maximum height of the output image in pixels. 0 means use the full viewport height."},
              {"jpg_quality", "integer", "JPEG compression quality from 1 (lowest) to 100 (highest). Defaults to 90."},
              {"camera_pos_x", "number", texts[0].c_str()},
              {"camera_pos_y", "number", texts[1].c_str()},
              {"camera_pos_z", "number", texts[2].c_str()},
              {"camera_rot_x", "number", texts[3].c_str()},
              {"camera_rot_y", "number", texts[4].c_str()},
              {"camera_rot_z", "number", texts[5].c_str()},
              {"client_id", "integer",
               "When MCP is on server: ID of the connected client to capture from. Use run_lua_on_server with "
               "'return Server:GetClients()' to list IDs. Omit to capture from the server's own viewport. When "
               "client_id is given and no camera params are provided, captures exactly what the client currently "
               "sees."},
              {"target_object_id", "string",
               "Object id (obj.id) to frame automatically, instead of passing a camera pose. The camera is "
               "re-derived from the object's current bounds on every warmup frame, so fast-moving objects stay in "
               "shot - a pose you compute yourself is already stale when the request arrives. Mutually exclusive "
               "with camera_pos_*/camera_rot_*."},
              {"target_distance", "number",
               "Camera distance from the target in meters. Omit or 0 to auto-fit the object's bounds. Only used with "
               "target_object_id."},
              {"target_hint_x", "number",
               "Server-known world X of the target, used to aim until the renderer's own bound for it is valid (it "
               "is only maintained while the object is on screen). Only used with target_object_id."},
              {"target_hint_y", "number", "Server-known world Y of the target. See target_hint_x."},
              {"target_hint_z", "number", "Server-known world Z of the target. See target_hint_x."},
              {"target_radius", "number",
               "Server-known bounding radius of the target in meters, used to tell a valid renderer bound from a "
               "placeholder. See target_hint_x."}},
             {}},
            {"get_lua_errors",
             "Get Lua errors from server and all connected clients. Returns JSON with 'server_errors' array and "
             "'client_errors' array (each entry is a string prefixed with '[client:ID] ').",
             {},
             {}},
        };
    }();
    return tools;
}

// Names are compared exactly, case included; null when the table has no such tool.
const Tool* FindTool(std::string_view name)
{
    for (const Tool& tool : Tools())
        if (name == tool.name)
            return &tool;
    return nullptr;
}

// Whether a JSON value has the JSON-schema type: an integer is a number
// without a fraction that an int64 holds.
bool HasSchemaType(const XValue& value, std::string_view type)
{
    const XValueKind kind = value.GetKind();
    // The types the table uses are string, number and integer; whatever is neither of the first
    // two is checked as an integer below.
    if (type == "string")
        return kind == XValueKind::Text;
    if (type == "number")
        return kind == XValueKind::Int64 || kind == XValueKind::Double;
    if (kind == XValueKind::Int64)
        return true;
    // A client may write a whole number as 3.0, which passes, while 3.5 fails on its fraction. The
    // range is half open because -2^63 fits an int64 and 2^63 does not; checking it here keeps the
    // later conversion by GetIntArgument in range.
    const double number = value.GetDouble();
    return kind == XValueKind::Double && std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63;
}

// The numbers of the tools are places, distances and angles in the voxel
// world, whose coordinates are int32 in 1/8192 m: beyond this many metres
// either way of 0 they have no voxel coordinate (nor a float, far enough).
constexpr double kMaxNumberArgument = 262143.0;

// Why the params of a tools/call do not match the named tool's inputSchema
// (the one tools/list serves); empty when they do. No arguments count as an
// empty object; members the schema does not name are let through, as the
// schema allows.
std::string CheckToolCall(const McpMessage& message)
{
    // The checks go from the outside in, and the first fault is returned, so each step may rely on
    // the kinds tested before it.
    const XNode* params = FindMember(message.json, "params");
    if (!params || params->value.GetKind() != XValueKind::Object)
        return "Invalid params: tools/call needs params with the tool's name";
    const XNode* name = FindMember(*params, "name");
    if (!name || name->value.GetKind() != XValueKind::Text)
        return "Invalid params: the tool's name must be a string";
    const Tool* tool = FindTool(name->value.GetText());
    if (!tool)
        return "Unknown tool: " + name->value.GetText();
    // Null when the call has no arguments. That is accepted here, and the loop below then
    // complains only if the tool requires one.
    const XNode* arguments = FindMember(*params, "arguments");
    if (arguments && arguments->value.GetKind() != XValueKind::Object)
        return fmt::format("Invalid params: the arguments of {} must be an object", tool->name);
    for (const ToolProperty& property : tool->properties)
    {
        const XNode* argument = arguments ? FindMember(*arguments, property.name) : nullptr;
        if (!argument)
        {
            // An absent optional argument is skipped and reads as 0 or empty text later. One sent
            // as null does not get here: it is present and fails the type check below.
            if (std::find(tool->required.begin(), tool->required.end(), property.name) != tool->required.end())
                return fmt::format("Invalid params: {} needs the argument '{}'", tool->name, property.name);
            continue;
        }
        if (!HasSchemaType(argument->value, property.type))
            return fmt::format("Invalid params: the argument '{}' of {} must be {} {}", property.name, tool->name,
                               property.type[0] == 'i' ? "an" : "a", property.type);
        // Written as "not within" so that a NaN, which fails every comparison, is refused too.
        // Integer arguments have no range here; the handlers clamp them or test them.
        if (std::string_view(property.type) == "number" && !(std::fabs(argument->value.GetDouble()) <= kMaxNumberArgument))
            return fmt::format("Invalid params: the argument '{}' of {} must lie within -{:.0f} and {:.0f}",
                               property.name, tool->name, kMaxNumberArgument, kMaxNumberArgument);
    }
    return {};
}

// 32 hexadecimal digits once dashes and braces are left out.
bool IsObjectIdText(const std::string& text)
{
    // Counts digits only; the position of the dashes and braces is not checked.
    int digits = 0;
    for (const char c : text)
    {
        if (c == '-' || c == '{' || c == '}')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        ++digits;
    }
    // The count is tested first, so FromHexString only sees texts of 32 digits. An id equal to a
    // default Guid is refused because that value stands for "no object" in the screenshot request.
    return digits == 32 && Guid::FromHexString(text) != Guid();
}

// What an answer past MCP::kMaxAnswerBytes is replaced by, with what the
// tool's caller can change.
std::string TooLongAnswerText(const McpMessage& message)
{
    // Has to begin with "Error": AnswerText marks an answer as failed by that prefix.
    std::string text =
        fmt::format("Error: the answer would be longer than the {} bytes an answer may be", MCP::kMaxAnswerBytes);
    if (message.toolName.starts_with("run_lua_"))
        text += "; return or print less";
    else if (message.toolName == "capture_screenshot")
        text += "; ask for a smaller max_width, max_height or jpg_quality";
    return text;
}

// Null before InitMCP and after ShutdownMCP, so users of GetMCP must test for it.
std::unique_ptr<MCP> g_mcp;
} // namespace

// Parses `text` into `json` and picks out what the dispatch needs. idNode and arguments point into
// `json`, so the tree must not be changed or moved while the message is in use; the queue
// therefore holds messages by pointer.
McpMessage::LoadResult McpMessage::Load()
{
    json.Clear(true);
    if (text.empty() || !json.LoadJSONFileStr(text, ""))
    {
        KE_LOG_ERROR("Failed to load MCP json message: {}", LoggedPeerText(text));
        return LoadResult::ParseError;
    }
    // Only an object may be a request; the tree does not tell a root object
    // from a root array or a bare value, the text's first character does.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '{')
        return LoadResult::InvalidRequest;
    // Set before the kind is looked at, since AddMessage tells a notification from a request by
    // whether this is null. An id of null is still an id and gets an answer.
    idNode = FindMember(json, "id");
    if (idNode)
        switch (idNode->value.GetKind())
        {
        case XValueKind::Int64:
            id = idNode->value.GetInt64();
            // The text is kept beside the value so that the answer repeats the number just as it
            // was written; 1.0 must not come back as 1.
            idNumberText = RawMemberText(text, "id");
            break;
        case XValueKind::Double:
            idNumberText = RawMemberText(text, "id");
            break;
        case XValueKind::Text:
        case XValueKind::Null:
            break;
        default:
            // JSON-RPC ids are strings, numbers or null.
            return LoadResult::InvalidId;
        }
    method = MemberText(json, "method");
    if (XNode* params = FindMember(json, "params"); params && params->value.GetKind() == XValueKind::Object)
    {
        toolName = MemberText(*params, "name");
        arguments = FindMember(*params, "arguments");
        // Runs for every method, so odd arguments are no fault here and just read as absent. For
        // tools/call, CheckToolCall looks at the tree again and reports them.
        if (arguments && arguments->value.GetKind() != XValueKind::Object)
            arguments = nullptr;
    }
    return LoadResult::Ok;
}

bool McpMessage::HasArgument(const char* name) const
{
    // True for an argument sent as null as well, because only its presence is tested.
    return arguments && FindMember(*arguments, name);
}

double McpMessage::GetNumberArgument(const char* name) const
{
    const XNode* member = arguments ? FindMember(*arguments, name) : nullptr;
    if (!member)
        return 0.0;
    const XValueKind kind = member->value.GetKind();
    // Gives 0 for an absent argument and for a kind that is no number. Where 0 is a meaningful
    // value, the caller has to ask HasArgument first.
    return kind == XValueKind::Int64 || kind == XValueKind::Double ? member->value.GetDouble() : 0.0;
}

int64_t McpMessage::GetIntArgument(const char* name) const
{
    const XNode* member = arguments ? FindMember(*arguments, name) : nullptr;
    if (!member)
        return 0;
    const XValueKind kind = member->value.GetKind();
    // A double is accepted because a client may write an integer as 5.0; CheckToolCall has let
    // through only whole numbers for the integer properties.
    return kind == XValueKind::Int64 || kind == XValueKind::Double ? member->value.GetInt64() : 0;
}

std::string McpMessage::GetStringArgument(const char* name) const
{
    return arguments ? MemberText(*arguments, name) : std::string();
}

std::string Base64Encode(const std::string& bytes)
{
    std::string out;
    // Three bytes become four characters and a started group counts in full: 4 bytes give (4 + 2)
    // / 3 * 4 = 8 characters. AnswerImage uses the same formula to refuse a too long image before
    // encoding it.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3)
    {
        // Joins three bytes to 24 bits and reads them as four groups of six. The bytes 1, 2, 3
        // give 0x010203 and the alphabet indexes 0, 16, 8 and 3. The casts to uint8_t keep a byte
        // above 127 from being sign-extended over its neighbours.
        const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        out.push_back(kBase64Alphabet[n >> 18 & 63]);
        out.push_back(kBase64Alphabet[n >> 12 & 63]);
        out.push_back(kBase64Alphabet[n >> 6 & 63]);
        out.push_back(kBase64Alphabet[n & 63]);
    }
    // One or two bytes are left over. The missing ones count as zero bits, and '=' fills the group
    // to four: a single byte 255 gives the indexes 63 and 48 and two fill characters.
    if (const size_t rest = bytes.size() - i; rest > 0)
    {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2)
            n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out.push_back(kBase64Alphabet[n >> 18 & 63]);
        out.push_back(kBase64Alphabet[n >> 12 & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[n >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

MCP::MCP(bool onServer) : m_onServer(onServer) {}

MCP::~MCP()
{
    // The listener's callbacks hold `this`, so it has to be stopped before the members go away.
    Stop();
}

// Sets the callbacks, opens the port and, if a script is given, launches the bridge process. The
// callbacks are in place before the listener starts, so the first connection already finds them.
void MCP::Start(const FilePath& tokenFolder, const FilePath& bridgeScript)
{
    m_listener = std::make_unique<network::McpSocketServer>(tokenFolder);
    m_listener->OnClientConnected = [](uint64_t client) { KE_LOG_INFO("MCP: client {} connected", client); };
    m_listener->OnClientDisconnected = [this](uint64_t client) {
        KE_LOG_INFO("MCP: client {} disconnected", client);
        // A half-received line must not become the start of the next client's first line, since
        // there is a single buffer for whoever is connected. The scan position goes with it, as it
        // counts bytes of that buffer.
        m_lineBuffer.clear();
        m_lineScanned = 0;
    };
    m_listener->OnData = [this](uint64_t client, const uint8_t* bytes, int32_t length) {
        OnSocketData(client, bytes, length);
    };
    // The listener logs why it failed; the bridge is started either way and
    // answers every request with the reason it cannot connect.
    if (!m_listener->Start(kPort, 1))
        KE_LOG_ERROR("MCP: no listener on 127.0.0.1:{}, the MCP tools cannot be reached", kPort);

    if (bridgeScript.empty())
        return;
    // An argument vector, no shell: the path is never parsed as a command.
    std::vector<std::string> command{"python3", PathToUtf8(bridgeScript)};
    // Only a client's bridge gets the bind address; a server's bridge is started without the
    // option.
    if (!m_onServer)
    {
        command.push_back("--bind");
        command.push_back("127.0.0.1");
    }
    // The bridge is told where the token file is and not the token itself, which would otherwise
    // stand in the process's argument list.
    command.push_back("--token-file");
    command.push_back(PathToUtf8(m_listener->GetTokenFilePath()));
    system::LaunchProcess(command, false);
}

void MCP::Stop()
{
    // The listener goes first: a line that arrived after the queue was emptied would fill it
    // again.
    if (m_listener)
        m_listener->Stop();
    const MutexLock lock(m_mutex);
    m_queue.clear();
    // Has to follow the queue, because AddMessage subtracts it from the byte limit.
    m_queuedBytes = 0;
}

// Collects bytes until a newline ends a line, since a message may arrive in pieces and one piece
// may hold several. With "ab\ncd" the line "ab" is passed on and "cd" stays with m_lineScanned at
// 2; after "e\n" the search resumes there and finds "cde".
void MCP::OnSocketData(uint64_t clientId, const uint8_t* bytes, int32_t length)
{
    if (length > 0)
        m_lineBuffer.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    // Only the new bytes are searched: a long line costs its length once.
    size_t start = 0;
    for (size_t end = m_lineBuffer.find('\n', m_lineScanned); end != std::string::npos;
         end = m_lineBuffer.find('\n', start))
    {
        if (end - start > kMaxLineBytes)
        {
            // The refusal clears the buffer, so `start` and `end` no longer mean anything and the
            // function must return at once.
            RefuseLongLine(clientId);
            return;
        }
        // Empty lines are dropped without an answer; they would otherwise count as parse errors.
        if (end > start)
            AddMessage(m_lineBuffer.substr(start, end - start));
        start = end + 1;
    }
    // Finished lines are removed in one go after the loop, which moves the rest of the buffer once
    // and not once per line.
    m_lineBuffer.erase(0, start);
    // What is left holds no newline, which is the promise that lets the next call start its search
    // here.
    m_lineScanned = m_lineBuffer.size();
    // Also refuses a line that has no end yet, so a client that sends no newline cannot make the
    // buffer grow without bound.
    if (m_lineBuffer.size() > kMaxLineBytes)
        RefuseLongLine(clientId);
}

// Used for a finished and for an unfinished line. The line was not parsed, so its id is unknown
// and the answer carries null.
void MCP::RefuseLongLine(uint64_t clientId)
{
    KE_LOG_ERROR("MCP: client {} sent a line longer than {} bytes; its connection is closed", clientId,
                 kMaxLineBytes);
    m_lineBuffer.clear();
    m_lineScanned = 0;
    // Sent before the connection is closed, while there still is one to carry the reason.
    AnswerError(nullptr, kInvalidRequest, fmt::format("Invalid Request: a line longer than {} bytes", kMaxLineBytes));
    if (m_listener)
        m_listener->CloseClient(clientId);
}

// Sorts one line: malformed requests, protocol methods, faulty calls and the status are answered
// here, and the other tool calls wait for Update. The lock is held throughout, so code reached
// from here must not call GetQueueSize or TakeCurrentMessage, which lock the same mutex.
void MCP::AddMessage(std::string text)
{
    const MutexLock lock(m_mutex);
    auto message = std::make_unique<McpMessage>();
    message->text = std::move(text);
    switch (message->Load())
    {
    case McpMessage::LoadResult::ParseError:
        KE_LOG_ERROR("MCP message parse error");
        // No id could be read, so the answer goes out with a null id.
        AnswerError(nullptr, kParseError, "Parse error");
        return;
    case McpMessage::LoadResult::InvalidRequest:
        KE_LOG_ERROR("MCP message is not a JSON-RPC request object");
        AnswerError(nullptr, kInvalidRequest, "Invalid Request");
        return;
    case McpMessage::LoadResult::InvalidId:
        KE_LOG_ERROR("MCP request id is no string, number or null: {}",
                     LoggedPeerText(RawMemberText(message->text, "id")));
        AnswerError(nullptr, kInvalidRequest, "Invalid Request");
        return;
    case McpMessage::LoadResult::Ok:
        break;
    }
    // Decided by the missing id and before the method is looked at, so even a tools/call without
    // an id is dropped.
    if (!message->idNode)
    {
        // A notification: never answered and never run.
        KE_LOG_INFO("MCP notification: {}", LoggedPeerText(message->method));
        return;
    }
    // The order of the branches matters: a call reaches the queue only after its method, tool and
    // arguments have been checked, and Update relies on that without testing again.
    if (message->method == "initialize")
        AnswerInit(*message);
    else if (message->method == "tools/list")
        AnswerToolsList(*message);
    else if (message->method == "ping")
    {
        // A ping is answered with a result that has no members.
        XNode document;
        MakeResponse(document, *message);
        SendJSON(document, "Ping", message.get());
    }
    else if (message->method != "tools/call")
        AnswerError(message.get(), kMethodNotFound, "Method not found: " + message->method);
    else if (const std::string fault = CheckToolCall(*message); !fault.empty())
        AnswerError(message.get(), kInvalidParams, fault);
    else if (message->toolName == "get_app_status")
    {
        // Answered here and not queued, so that the state can be asked for while the main thread
        // is held up and Update does not run.
        std::string status = std::string(m_onServer ? "Server, " : "Client, ").append(GetContext().GetAppStatus());
        // The status text is the main thread's; a script can hold that thread.
        if (const double busy = BusySeconds(); busy > kBusyReportSeconds)
            status += fmt::format(" - but the main thread has been stuck in a Lua call for {:.1f} s", busy);
        AnswerText(*message, status);
    }
    else if (m_queue.size() >= kMaxQueuedCalls || message->text.size() > kMaxQueuedBytes - m_queuedBytes)
    {
        // Reached when either limit is hit. The size is compared with the room left, which cannot
        // wrap around: a call is only let in while the sum stays within kMaxQueuedBytes, so
        // m_queuedBytes does not exceed it.
        KE_LOG_WARN("MCP: {} refused: {} tool calls ({} bytes) wait already", LoggedPeerText(message->toolName),
                    m_queue.size(), m_queuedBytes);
        // An ordinary tool answer and no protocol error, because the request itself was valid and
        // may simply be repeated.
        AnswerText(*message, fmt::format("Error: {} tool calls ({} bytes) wait already, at most {} calls of {} bytes "
                                         "together may; this one was not run. Call it again once they are answered.",
                                         m_queue.size(), m_queuedBytes, kMaxQueuedCalls, kMaxQueuedBytes));
    }
    else
    {
        // Counted before the move, after which `message` is null. TakeCurrentMessage subtracts the
        // same size again, so the text must not change while the message waits.
        m_queuedBytes += message->text.size();
        m_queue.push_back(std::move(message));
    }
}

size_t MCP::GetQueueSize()
{
    const MutexLock lock(m_mutex);
    // Counts the waiting calls; the one Update is working on has already left the queue.
    return m_queue.size();
}

// Repeats the protocol version the client asked for and falls back to "1.0" when it named none.
void MCP::AnswerInit(const McpMessage& message)
{
    KE_LOG_INFO("MCP Message: initialize");
    std::string version = "1.0";
    if (const XNode* params = FindMember(message.json, "params"))
        if (FindMember(*params, "protocolVersion"))
            version = MemberText(*params, "protocolVersion");
    XNode document;
    XNode& result = MakeResponse(document, message);
    AddText(result, "protocolVersion", version);
    // Announces tools as the one capability; the nested child is enough, as it has no settings of
    // its own.
    result.AddChild("capabilities").AddChild("tools");
    XNode& info = result.AddChild("serverInfo");
    AddText(info, "name", "kelvora");
    // The version the protocol peers know this tool server by.
    AddText(info, "version", "73.0.1552");
    SendJSON(document, "Init", &message);
}

// Writes the tool table as JSON schemas, the same table CheckToolCall tests the arguments against.
void MCP::AnswerToolsList(const McpMessage& message)
{
    XNode document;
    XNode& tools = MakeResponse(document, message).AddChild("tools");
    tools.value.SetArray();
    for (const Tool& tool : Tools())
    {
        XNode& entry = tools.AddArrayItem();
        AddText(entry, "name", tool.name);
        AddText(entry, "description", tool.description);
        XNode& schema = entry.AddChild("inputSchema");
        AddText(schema, "type", "object");
        XNode& properties = schema.AddChild("properties");
        for (const ToolProperty& property : tool.properties)
        {
            XNode& node = properties.AddChild(property.name);
            AddText(node, "type", property.type);
            AddText(node, "description", property.description);
        }
        // Left out for tools without required arguments, such as capture_screenshot.
        if (!tool.required.empty())
            AddTextList(schema, "required", tool.required);
    }
    SendJSON(document, "ToolsList", &message);
}

// Starts a successful answer in an empty document and returns its result node for the caller to
// fill. The version has to come first and the id second, since SendJSON looks for exactly that
// beginning when it puts a numeric id in.
XNode& MCP::MakeResponse(XNode& document, const McpMessage& message)
{
    AddText(document, "jsonrpc", "2.0");
    AddId(document, &message);
    return document.AddChild("result");
}

// Answers a request that failed as a request: `error` takes the place of `result`. A tool that ran
// into trouble is reported through AnswerText instead. Without a message the id is null.
void MCP::AnswerError(const McpMessage* message, int64_t code, const std::string& text)
{
    XNode document;
    AddText(document, "jsonrpc", "2.0");
    AddId(document, message);
    XNode& error = document.AddChild("error");
    error.AddChild("code").value.SetInt64(code);
    AddText(error, "message", text);
    SendJSON(document, "Error", message);
}

void MCP::AnswerText(const McpMessage& message, const std::string& text)
{
    XNode document;
    XNode& result = MakeResponse(document, message);
    XNode& content = result.AddChild("content");
    content.value.SetArray();
    XNode& item = content.AddArrayItem();
    AddText(item, "type", "text");
    AddText(item, "text", text);
    // The wording decides the flag: a text that begins with "Error", such as "Error: timeout
    // waiting for server", is marked as a failure. A new failure text must keep that beginning,
    // and a success text must avoid it.
    if (text.starts_with("Error"))
        result.AddChild("isError").value.SetBool(true);
    SendJSON(document, "ToolCall", &message);
}

void MCP::AnswerImage(const McpMessage& message, const std::string& jpegBytes)
{
    // The encoded length is known from the byte count, so a too large image is refused before it
    // is encoded: 100000 bytes would become 133336 characters.
    if (RefuseLongAnswer(message, (jpegBytes.size() + 2) / 3 * 4))
        return;
    XNode document;
    XNode& content = MakeResponse(document, message).AddChild("content");
    content.value.SetArray();
    XNode& item = content.AddArrayItem();
    AddText(item, "type", "image");
    AddText(item, "mimeType", "image/jpeg");
    AddText(item, "data", Base64Encode(jpegBytes));
    SendJSON(document, "ToolCall", &message);
}

void MCP::AnswerLuaResult(const McpMessage& message, const std::vector<std::string>& results,
                          const std::vector<std::string>& errors, const std::vector<std::string>& prints)
{
    // The answer holds every text whole, escaped twice: it is no shorter.
    size_t bytes = 0;
    for (const std::vector<std::string>* texts : {&results, &errors, &prints})
        for (const std::string& text : *texts)
            bytes += text.size();
    if (RefuseLongAnswer(message, bytes))
        return;
    // The three lists become a JSON document of their own, which travels as the text of one
    // content item. The client has to parse that text a second time.
    XNode lists;
    AddTextList(lists, "result", results);
    AddTextList(lists, "print", prints);
    AddTextList(lists, "error", errors);
    XNode document;
    XNode& result = MakeResponse(document, message);
    XNode& content = result.AddChild("content");
    content.value.SetArray();
    XNode& item = content.AddArrayItem();
    AddText(item, "type", "text");
    AddText(item, "text", lists.ToJSONString(false));
    // Code that raised an error did not do what the tool was asked.
    if (!errors.empty())
        result.AddChild("isError").value.SetBool(true);
    SendJSON(document, "ToolCall", &message);
}

// True means that an error answer has already gone out and the caller must not send its own.
// `bytes` may be an estimate from below, so false is no promise that the answer will fit.
bool MCP::RefuseLongAnswer(const McpMessage& message, size_t bytes)
{
    if (bytes <= kMaxAnswerBytes)
        return false;
    KE_LOG_ERROR("MCP: an answer of at least {} bytes, more than {}; an error answer goes instead", bytes,
                 kMaxAnswerBytes);
    AnswerText(message, TooLongAnswerText(message));
    return true;
}

// Ends the current call and frees its message, so pointers and references to it are dead
// afterwards and handlers return right away. Without a current call it does nothing. The next
// Update can then take the next call.
void MCP::FinishWithText(const std::string& text)
{
    if (!m_current)
        return;
    AnswerText(*m_current, text);
    m_current.reset();
}

// Ends the current call with an image, under the same rules as FinishWithText.
void MCP::FinishWithImage(const std::string& jpegBytes)
{
    if (!m_current)
        return;
    AnswerImage(*m_current, jpegBytes);
    m_current.reset();
}

// Ends the current call with the three lists of a Lua run; the message is released even when the
// lists were too long and an error went out instead.
void MCP::FinishWithLuaResult(const std::vector<std::string>& results, const std::vector<std::string>& errors,
                              const std::vector<std::string>& prints)
{
    if (!m_current)
        return;
    AnswerLuaResult(*m_current, results, errors, prints);
    m_current.reset();
}

// Returns the same message on each call until a FinishWith method drops it, and only then takes
// the oldest one from the queue. That keeps the calls in order and lets the handlers spread their
// work over several frames.
McpMessage* MCP::TakeCurrentMessage()
{
    if (!m_current)
    {
        const MutexLock lock(m_mutex);
        if (m_queue.empty())
            return nullptr;
        m_current = std::move(m_queue.front());
        m_queue.erase(m_queue.begin());
        // Gives the bytes counted in AddMessage back, which makes room for further calls.
        m_queuedBytes -= m_current->text.size();
    }
    return m_current.get();
}

// The last step of every answer: writes the tree, puts a numeric id in, checks the length and
// sends one line. The answer goes to m_output if that is set and otherwise to the listener.
void MCP::SendJSON(const XNode& document, const char* name, const McpMessage* message)
{
    std::string text = document.ToJSONString(false);
    if (text.empty())
    {
        KE_LOG_ERROR("Failed to create MCP {} json", name);
        return;
    }
    // AddId wrote null in place of a number, and the 4 is the length of that word:
    // ..."id":null,... becomes ..."id":1.0,... for an id sent as 1.0. If the writer laid the
    // beginning out differently, the test would fail and the null would stay.
    if (message && !message->idNumberText.empty() && text.starts_with(kAnswerHead))
        text.replace(kAnswerHead.size(), 4, message->idNumberText);
    // Escaping can make an answer longer than what it holds.
    if (text.size() > kMaxAnswerBytes)
    {
        KE_LOG_ERROR("MCP: the {} answer is {} bytes long, more than {}; an error answer goes instead", name,
                     text.size(), kMaxAnswerBytes);
        if (message)
            AnswerText(*message, TooLongAnswerText(*message));
        // Without a message there is no request to answer in its place, so the log line is the
        // only trace.
        return;
    }
    // The newline ends the message for the reader, just as OnSocketData splits what comes in.
    if (text.back() != '\n')
        text.push_back('\n');
    if (m_output)
        m_output(text);
    else if (m_listener)
        m_listener->Send(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

// Seconds on a clock that does not jump with the system time. Only differences between two calls
// mean anything; m_clock, when set, replaces it for the time limits here.
double MCP::Now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Advances the current call by one step. The handlers for work done elsewhere start it on their
// first call and only look for its result or time limit on later ones, so they must not block.
void MCP::Update(LuaState* luaState)
{
    // Only tools/call of the table's tools with valid arguments were queued.
    McpMessage* message = TakeCurrentMessage();
    if (!message)
        return;
    // A screenshot on the server goes to a client only when client_id is not 0; an omitted id
    // reads as 0 and means the server's own viewport. On a client the id plays no part.
    const std::string& tool = message->toolName;
    if (tool == "run_lua_on_server" || tool == "run_lua_on_client")
    {
        // True when the tool names the side this runs on: on a server for run_lua_on_server, and
        // on a client for run_lua_on_client, where both comparisons are false and therefore equal.
        const bool local = (tool == "run_lua_on_server") == m_onServer;
        if (local)
            RunLocally(luaState);
        else if (m_onServer)
            RunOnClient();
        else
            RunOnServer();
    }
    else if (tool == "capture_screenshot" && m_onServer &&
             (m_clientScreenshot.active || message->GetIntArgument("client_id") != 0))
        CaptureOnClient();
    else if (tool == "capture_screenshot")
        CaptureScreenshot();
    else if (m_onServer)
        CollectClientLuaErrors(luaState);
    else
        GetLuaErrors(luaState);
}

// Runs the code and answers within the same call. A missing or closed Lua state is reported in the
// error list, so the answer has the same shape as one from code that ran.
void MCP::RunLocally(LuaState* luaState)
{
    RunLuaMessage run;
    run.code = m_current->GetStringArgument("code");
    if (!luaState || !luaState->IsOpen())
        run.errors.push_back("Error: no lua state, probably in loading state now, try again later");
    else
        luaState->RunLuaForMcp(run);
    FinishWithLuaResult(run.results, run.errors, run.prints);
}

// Runs on a client and has three stages, told apart by the request itself: empty code means idle,
// then the request waits to be sent, then for its result. Each Update passes through here once and
// returns until a stage is over.
void MCP::RunOnServer()
{
    RunLuaMessage& request = m_runOnServer;
    if (request.code.empty())
    {
        request = RunLuaMessage{};
        request.code = m_current->GetStringArgument("code");
        // An empty text is refused because it could not be told from an idle request.
        if (request.code.empty())
        {
            FinishWithText("Error, no lua code given to run");
            return;
        }
        // The new number lets OnReceiveRunLuaResult tell this call's result from a late one of a
        // call that was given up.
        request.requestId = ++m_lastRequestNumber;
        request.waiting = true;
        // The client session writes it into its next message to the server.
        m_requestsForServer.Push(RunOnServerRequest{request.code, request.requestId});
        return;
    }
    // Time counts from the sending, so a request that the session has not taken yet does not run
    // into the limit.
    if (!request.sent)
        return;
    if (!request.waiting)
    {
        // The result is moved out and the request cleared before the answer goes, so that the
        // empty code marks it idle for the next call.
        const RunLuaMessage result = std::move(request);
        request = RunLuaMessage{};
        FinishWithLuaResult(result.results, result.errors, result.prints);
    }
    else if (Now() - m_runOnServerSentTime >= kTimeLimitSeconds)
    {
        request = RunLuaMessage{};
        FinishWithText("Error: timeout waiting for server");
    }
}

// Called by the session to fetch an unsent request; null when there is none. It stamps the time
// for the limit but leaves `sent` alone, so the same request is returned again until that flag is
// set.
RunLuaMessage* MCP::TakeRunOnServerToSend()
{
    if (m_runOnServer.code.empty() || m_runOnServer.sent)
        return nullptr;
    m_runOnServerSentTime = Now();
    return &m_runOnServer;
}

void MCP::OnReceiveRunLuaResult(RunLuaMessage result)
{
    RunLuaMessage& request = m_runOnServer;
    // Takes only the result of the call that is waiting. After a timeout the request is empty, so
    // a late result ends here.
    if (request.code.empty() || !request.waiting || result.requestId != request.requestId)
    {
        KE_LOG_ERROR("MCP: OnReceiveRunLuaResult: request ID mismatch, expected {}, got {}",
                     request.waiting ? request.requestId : 0, result.requestId);
        return;
    }
    // Only the lists are moved in. The request keeps its code, because an empty code would make
    // RunOnServer start the call afresh instead of answering it.
    request.results = std::move(result.results);
    request.errors = std::move(result.errors);
    request.prints = std::move(result.prints);
    request.sent = true;
    request.waiting = false;
}

// Runs on the server. The first call checks the arguments and hands the request to the session;
// later calls wait for the result that OnReceiveRunOnClientResult stores, or for the time limit.
void MCP::RunOnClient()
{
    McpRunOnClientRequest& request = m_runOnClient;
    if (request.active)
    {
        if (request.answered)
        {
            const RunLuaMessage result = std::move(request.result);
            request = McpRunOnClientRequest{};
            FinishWithLuaResult(result.results, result.errors, result.prints);
        }
        else if (Now() - request.sentTime >= kTimeLimitSeconds)
        {
            // Copied before the reset, which would clear the id the error text names.
            const uint64_t clientId = request.clientId;
            request = McpRunOnClientRequest{};
            FinishWithText("Error: timeout waiting for client " + std::to_string(clientId));
        }
        return;
    }
    const std::string code = m_current->GetStringArgument("code");
    const int64_t clientId = m_current->GetIntArgument("client_id");
    if (code.empty())
    {
        FinishWithText("Error: no lua code given");
        return;
    }
    // An omitted client_id reads as 0. The schema cannot require it, since the same tool needs
    // none when it runs on a client.
    if (clientId == 0)
    {
        FinishWithText("Error: client_id is required when MCP is on server. Run run_lua_on_server with 'return "
                       "Server:GetClients()' to list connected client IDs.");
        return;
    }
    // Tested before the cast to uint64_t, which would turn -1 into a huge id.
    if (clientId < 0)
    {
        FinishWithText("Error: client " + std::to_string(clientId) + " not found");
        return;
    }
    // Marked active before the hand-over, where the session looks for pending requests. The
    // hand-over may finish the call, so nothing after it may use m_current.
    request.active = true;
    request.clientId = static_cast<uint64_t>(clientId);
    request.code = code;
    HandOverToClients();
}

// The time limit of the call starts here and not when the request was made.
void MCP::MarkRunOnClientSent()
{
    m_runOnClient.sent = true;
    m_runOnClient.sentTime = Now();
}

// Ends the call at once, so the caller does not wait out the time limit for a client that is not
// there.
void MCP::OnRunOnClientNotFound()
{
    const uint64_t clientId = m_runOnClient.clientId;
    m_runOnClient = McpRunOnClientRequest{};
    FinishWithText("Error: client " + std::to_string(clientId) + " not found");
}

// Offers the new request to the server session through m_serverLink and then settles whatever is
// still pending. Without a link, a Lua run or a screenshot ends as "not found", and the error
// collection goes on with no clients to wait for.
void MCP::HandOverToClients()
{
    if (m_serverLink)
        m_serverLink(*this);
    // What no session took has no client to go to.
    if (IsRunOnClientPending())
        OnRunOnClientNotFound();
    if (IsClientLuaErrorsRequestPending())
        MarkClientLuaErrorsRequested({});
    if (IsClientScreenshotPending())
        OnClientScreenshotNotFound();
}

void MCP::OnReceiveRunOnClientResult(uint64_t clientId, RunLuaMessage result)
{
    McpRunOnClientRequest& request = m_runOnClient;
    // A result carries no number here; it is matched by the client and by the code, which the
    // client has to send back unchanged. A second result is dropped because `answered` is set.
    if (!request.active || request.answered || request.clientId != clientId || result.code != request.code)
    {
        KE_LOG_WARN("MCP: dropped a run_lua_on_client result from client {} that was not awaited", clientId);
        return;
    }
    // Only stored here; RunOnClient sends the answer at the next Update.
    request.answered = true;
    request.result = std::move(result);
}

// Runs on the server. The first call gathers the server's own Lua and shader errors and asks the
// clients; later calls wait until they have answered and then send both lists.
void MCP::CollectClientLuaErrors(LuaState* luaState)
{
    McpClientLuaErrorsRequest& request = m_clientLuaErrors;
    if (!request.active)
    {
        request.active = true;
        if (luaState && luaState->IsOpen())
            request.serverErrors = luaState->GetErrorsBySessionId(0);
        for (std::string& line : GetShaderErrorLines())
            request.serverErrors.push_back(std::move(line));
        HandOverToClients();
        // Answered in the next frame at the earliest.
        return;
    }
    // Waits while a client is missing and time remains. When the time is up the answer goes out
    // with what has arrived, since a partial list is still of use. With no clients asked, 0 < 0 is
    // false and the answer goes at once.
    if (request.answered < request.asked && Now() - request.sentTime < kClientErrorsSeconds)
        return;
    XNode lists;
    AddTextList(lists, "server_errors", request.serverErrors);
    AddTextList(lists, "client_errors", request.clientErrors);
    request = McpClientLuaErrorsRequest{};
    FinishWithText(lists.ToJSONString(false));
}

void MCP::MarkClientLuaErrorsRequested(const std::vector<uint64_t>& clientIds)
{
    McpClientLuaErrorsRequest& request = m_clientLuaErrors;
    request.sent = true;
    // A set, so an id named twice is waited for once: 3, 3 and 5 make `asked` 2.
    request.awaited.insert(clientIds.begin(), clientIds.end());
    request.asked = static_cast<int32_t>(request.awaited.size());
    request.sentTime = Now();
}

void MCP::OnClientLuaErrorsLost(uint64_t clientId)
{
    // A client that left counts as answered, or the call would wait out its time for it. Erasing
    // the id makes sure it is counted once: with two asked, one answer and one loss bring the
    // count to 2 and end the wait.
    if (m_clientLuaErrors.active && m_clientLuaErrors.awaited.erase(clientId) > 0)
        ++m_clientLuaErrors.answered;
}

void MCP::OnReceiveClientLuaErrors(uint64_t clientId, std::vector<std::string> texts)
{
    McpClientLuaErrorsRequest& request = m_clientLuaErrors;
    // The erase is test and bookkeeping in one: it fails for a client that was not asked and for
    // one that has already answered.
    if (!request.active || request.awaited.erase(clientId) == 0)
    {
        KE_LOG_WARN("MCP: dropped Lua errors from client {} that were not asked for", clientId);
        return;
    }
    for (const std::string& text : texts)
        request.clientErrors.push_back(fmt::format("[client id:{}] {}", clientId, text));
    ++request.answered;
}

// The counterpart of CollectClientLuaErrors on a client: its own errors are gathered at once, and
// those of the server are asked for through the session.
void MCP::GetLuaErrors(LuaState* luaState)
{
    McpLuaErrorsRequest& request = m_luaErrors;
    if (!request.active)
    {
        request = McpLuaErrorsRequest{};
        request.active = true;
        request.waitingForServer = true;
        if (luaState && luaState->IsOpen())
            request.clientErrors = luaState->GetErrorsBySessionId(0);
        for (std::string& line : GetShaderErrorLines())
            request.clientErrors.push_back(std::move(line));
        // The client session asks the server with its next message.
        m_requestsForServer.Push(ServerLuaErrorsRequest{});
        return;
    }
    // Goes on only once the request was sent and the server has answered or the time is up. In the
    // latter case the answer still holds the client's errors, with an empty server list.
    if (!request.sent || (request.waitingForServer && Now() - request.sentTime < kTimeLimitSeconds))
        return;
    XNode lists;
    AddTextList(lists, "client_errors", request.clientErrors);
    AddTextList(lists, "server_errors", request.serverErrors);
    request = McpLuaErrorsRequest{};
    FinishWithText(lists.ToJSONString(false));
}

bool MCP::IsLuaErrorsRequestPending() const
{
    // True from the start of the call until the session marks it as sent, so the server is asked
    // once.
    return m_luaErrors.active && !m_luaErrors.sent;
}

void MCP::MarkLuaErrorsRequestSent()
{
    m_luaErrors.sent = true;
    m_luaErrors.sentTime = Now();
}

void MCP::OnReceiveServerLuaErrors(std::vector<std::string> texts)
{
    // Accepts one reply per request: the first clears waitingForServer, and a further one or one
    // after the time limit is dropped.
    if (!m_luaErrors.active || !m_luaErrors.sent || !m_luaErrors.waitingForServer)
    {
        KE_LOG_WARN("MCP: dropped the server's Lua errors that were not asked for");
        return;
    }
    m_luaErrors.serverErrors = std::move(texts);
    m_luaErrors.waitingForServer = false;
}

// Checks the arguments and fills m_screenshot for a capture of this side's own view. The image
// comes back through OnScreenshotCaptured or OnScreenshotFailed; until then later calls only watch
// the time limit.
void MCP::CaptureScreenshot()
{
    McpScreenshotRequest& request = m_screenshot;
    if (request.active)
    {
        if (Now() - request.startTime >= kTimeLimitSeconds)
        {
            request = McpScreenshotRequest{};
            FinishWithText("Error: timeout waiting for screenshot");
        }
        return;
    }
    const McpMessage& message = *m_current;
    const std::string target = message.GetStringArgument("target_object_id");
    const bool hasTarget = !target.empty();
    // camera_pos_x alone decides whether a pose was given; the other five camera values read as 0
    // when they are left out.
    const bool hasCamera = message.HasArgument("camera_pos_x");
    if (hasTarget && hasCamera)
    {
        FinishWithText("Error: capture_screenshot takes either camera_pos_*/camera_rot_* or target_object_id, not both");
        return;
    }
    // A client shows a view of its own: without a pose or a target that view
    // is captured, as the tool's description promises.
    if (!hasTarget && !hasCamera && m_onServer)
    {
        FinishWithText("Error: capture_screenshot needs either camera_pos_*/camera_rot_* or target_object_id");
        return;
    }
    request.useCurrentView = !hasTarget && !hasCamera;
    if (hasTarget)
    {
        if (!IsObjectIdText(target))
        {
            FinishWithText("Error: target_object_id '" + target + "' is not a valid object id");
            return;
        }
        request.hasTarget = true;
        request.targetId = target;
        // A negative distance becomes 0, which the tool describes as fitting the object's bounds.
        request.targetDistance = static_cast<float>(std::max(0.0, message.GetNumberArgument("target_distance")));
        request.hasHints = message.HasArgument("target_hint_x");
        if (request.hasHints)
        {
            request.targetHint[0] = static_cast<float>(message.GetNumberArgument("target_hint_x"));
            request.targetHint[1] = static_cast<float>(message.GetNumberArgument("target_hint_y"));
            request.targetHint[2] = static_cast<float>(message.GetNumberArgument("target_hint_z"));
        }
        request.targetRadius = static_cast<float>(std::max(0.0, message.GetNumberArgument("target_radius")));
    }
    // Set after the checks that can refuse the call, so a refused one leaves no active request
    // behind.
    request.active = true;
    // Clamped as int64 before the cast, so a value such as 5000000000 becomes 4096 and does not
    // wrap. 0 stays 0 and means the full viewport width.
    request.maxWidth = static_cast<int32_t>(std::clamp<int64_t>(message.GetIntArgument("max_width"), 0, 4096));
    request.maxHeight = static_cast<int32_t>(std::clamp<int64_t>(message.GetIntArgument("max_height"), 0, 4096));
    // An absent or negative quality ends up as 0 and is turned into the default of 90 below; 250
    // becomes 100.
    request.jpegQuality = static_cast<int32_t>(std::clamp<int64_t>(message.GetIntArgument("jpg_quality"), 0, 100));
    if (request.jpegQuality == 0)
        request.jpegQuality = 90;
    // Positions first, then rotations in the same axis order, so index i + 3 is the angle that
    // goes with index i.
    static const char* const kCamera[] = {"camera_pos_x", "camera_pos_y", "camera_pos_z",
                                          "camera_rot_x", "camera_rot_y", "camera_rot_z"};
    for (int i = 0; i < 3; ++i)
    {
        request.cameraPosition[i] = static_cast<float>(message.GetNumberArgument(kCamera[i]));
        request.cameraRotation[i] = static_cast<float>(message.GetNumberArgument(kCamera[i + 3]));
    }
    request.startTime = Now();
}

// Asks the client named by client_id for a screenshot. The request is filled, handed to the
// session in the same call and then watched until OnScreenshotResult, OnClientGone or the time
// limit ends it.
void MCP::CaptureOnClient()
{
    McpClientScreenshotRequest& request = m_clientScreenshot;
    if (request.active)
    {
        // The limit counts only after MarkClientScreenshotSent has set the time.
        if (request.sent && Now() - request.sentTime >= kTimeLimitSeconds)
        {
            const uint64_t clientId = request.clientId;
            request = McpClientScreenshotRequest{};
            FinishWithText("Error: timeout waiting for screenshot from client " + std::to_string(clientId));
        }
        return;
    }
    const McpMessage& message = *m_current;
    const int64_t clientId = message.GetIntArgument("client_id");
    // No client has a negative id; the answer names the id as it was given.
    if (clientId < 0)
    {
        FinishWithText("Error: client " + std::to_string(clientId) + " not found");
        return;
    }
    request = McpClientScreenshotRequest{};
    request.clientId = static_cast<uint64_t>(clientId);
    request.maxWidth = static_cast<int32_t>(std::clamp<int64_t>(message.GetIntArgument("max_width"), 0, 4096));
    request.maxHeight = static_cast<int32_t>(std::clamp<int64_t>(message.GetIntArgument("max_height"), 0, 4096));
    const int64_t quality = message.GetIntArgument("jpg_quality");
    // 0, which also stands for an omitted value, and negative values give 90; anything above 100
    // gives 100.
    request.jpegQuality = quality <= 0 ? 90 : static_cast<int32_t>(std::min<int64_t>(quality, 100));
    const std::string target = message.GetStringArgument("target_object_id");
    request.hasTarget = !target.empty();
    const bool hasCamera = message.HasArgument("camera_pos_x");
    if (request.hasTarget && hasCamera)
    {
        // Some fields are filled by now, so a refused call clears the request again.
        request = McpClientScreenshotRequest{};
        FinishWithText("Error: capture_screenshot takes either camera_pos_*/camera_rot_* or target_object_id, not both");
        return;
    }
    if (request.hasTarget)
    {
        // The text is checked before it is parsed, and a failed check gives the default Guid, so
        // the single comparison below catches both cases.
        request.targetId = IsObjectIdText(target) ? Guid::FromHexString(target) : Guid();
        if (request.targetId == Guid())
        {
            request = McpClientScreenshotRequest{};
            FinishWithText("Error: target_object_id '" + target + "' is not a valid object id");
            return;
        }
        request.targetDistance = static_cast<float>(std::max(0.0, message.GetNumberArgument("target_distance")));
    }
    if (hasCamera)
    {
        static const char* const kCamera[] = {"camera_pos_x", "camera_pos_y", "camera_pos_z",
                                              "camera_rot_x", "camera_rot_y", "camera_rot_z"};
        for (int i = 0; i < 3; ++i)
        {
            request.cameraPosition[i] = static_cast<float>(message.GetNumberArgument(kCamera[i]));
            request.cameraRotation[i] = static_cast<float>(message.GetNumberArgument(kCamera[i + 3]));
        }
    }
    // With neither a pose nor a target, the client captures what it shows at the moment.
    request.useCurrentView = !hasCamera && !request.hasTarget;
    request.active = true;
    // The server session takes it at once: the client gets it with the
    // frame's message to it.
    HandOverToClients();
}

// Called once the request has gone to the client; from here on a result is awaited and the time
// limit runs.
void MCP::MarkClientScreenshotSent()
{
    m_clientScreenshot.sent = true;
    m_clientScreenshot.waiting = true;
    m_clientScreenshot.sentTime = Now();
}

void MCP::OnClientScreenshotNotFound()
{
    const uint64_t clientId = m_clientScreenshot.clientId;
    m_clientScreenshot = McpClientScreenshotRequest{};
    FinishWithText("Error: client " + std::to_string(clientId) + " not found");
}

// Takes the client's image or the reason there is none. The image wins if both are given, and an
// empty pair still yields an error that names the client.
void MCP::OnScreenshotResult(uint64_t clientId, const std::string& jpegBytes, const std::string& errorText)
{
    McpClientScreenshotRequest& request = m_clientScreenshot;
    // A refusal by the session comes before the request is sent.
    const bool refusal = IsClientScreenshotPending() && request.clientId == clientId;
    if (!IsAwaitingScreenshotFrom(clientId) && !refusal)
    {
        KE_LOG_WARN("MCP: dropped a screenshot from client {} that was not awaited", clientId);
        return;
    }
    // Cleared before the answer. When the session refuses during the hand-over, HandOverToClients
    // then finds nothing pending and does not answer a second time.
    request = McpClientScreenshotRequest{};
    if (!jpegBytes.empty())
        FinishWithImage(jpegBytes);
    else if (!errorText.empty())
        FinishWithText("Error: " + errorText);
    else
        FinishWithText("Error: screenshot capture failed on client " + std::to_string(clientId) +
                       ": the client gave no reason");
}

// Settles what a departed client still owed: an awaited screenshot ends with an error, and the
// collection of Lua errors stops waiting for it.
void MCP::OnClientGone(uint64_t clientId)
{
    if (IsAwaitingScreenshotFrom(clientId))
        OnScreenshotResult(clientId, {},
                           "screenshot capture failed on client " + std::to_string(clientId) +
                               ": the client left before it answered");
    OnClientLuaErrorsLost(clientId);
}

void MCP::OnScreenshotCaptured(const std::string& jpegBytes)
{
    // Allows the next capture to start. CaptureScreenshot sets the size, view and camera fields
    // anew, so they need no clearing here.
    m_screenshot.active = false;
    m_screenshot.hasTarget = false;
    if (!jpegBytes.empty())
        FinishWithImage(jpegBytes);
    else
        FinishWithText("Error: screenshot capture failed: no image came back from the frame");
}

void MCP::OnScreenshotFailed(const std::string& reason)
{
    // A failure reported after the time limit has already been answered and must not end a later
    // call.
    if (!m_screenshot.active)
        return;
    m_screenshot = McpScreenshotRequest{};
    FinishWithText("Error: " + reason);
}

// Creates and starts the one instance. A second call changes nothing, even if it names the other
// side, until ShutdownMCP has been called.
void InitMCP(bool onServer)
{
    if (g_mcp)
        return;
    KE_LOG_INFO(onServer ? "Run MCP with KE server" : "Run MCP with KE client");
    g_mcp = std::make_unique<MCP>(onServer);
    const Context& context = GetContext();
    FilePath bridge = JoinPath(context.GetAppDataPath(), "Studio/CLI/mcp_bridge.py");
    g_mcp->Start(context.GetUserDataPath(), bridge);
}

MCP* GetMCP()
{
    // The instance stays owned here, so the pointer must not be deleted or kept past ShutdownMCP.
    return g_mcp.get();
}

bool HasClientMCP()
{
    // False without an instance as well as on a server, so callers need no null test of their own.
    return g_mcp && !g_mcp->IsOnServer();
}

void ShutdownMCP()
{
    // Destroys the instance, whose destructor stops the listener and empties the queue; InitMCP
    // may then create a new one.
    g_mcp.reset();
}
} // namespace ke::studio
