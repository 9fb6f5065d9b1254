// The ports file of a standalone server: the server writes it once its
// stream servers listen, its client polls it, and shutdown deletes it.

#include "Studio/App/ServerPorts.h"

#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Studio/App/Context.h"

#include <string>
#include <system_error>

namespace ke::studio
{
namespace
{
FilePath PortsFilePath()
{
    return JoinPath(GetContext().GetUserDataPath(), kServerPortsFileName);
}

bool SomethingAt(const FilePath& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// 1 to 65535 written as plain decimal digits (no sign, no blanks).
bool ReadPort(const XNode* node, uint16_t& port)
{
    if (!node || !node->children.empty() || node->GetAttributes())
        return false;
    const std::string& text = node->value.GetText();
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}
} // namespace

ServerPortsText ParseServerPorts(std::string_view text, uint16_t& voxelPort, uint16_t& uiPort)
{
    // The parser stops at a zero byte: a text that holds one is no document.
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return ServerPortsText::Malformed;
    std::string buffer(text);
    XNode document;
    if (!document.ParseXML(buffer.data()))
        return ServerPortsText::Malformed;
    XNode* root = document.FindChild("kelvora");
    XNode* server = root ? root->FindChild("server") : nullptr;
    uint16_t voxel = 0;
    uint16_t ui = 0;
    if (!server || !ReadPort(server->FindChild("voxel_port"), voxel) || !ReadPort(server->FindChild("ui_port"), ui))
        return ServerPortsText::Absent;
    voxelPort = voxel;
    uiPort = ui;
    return ServerPortsText::Ports;
}

bool Context::WriteServerPorts(uint16_t voxelPort, uint16_t uiPort)
{
    const FilePath path = PortsFilePath();
    XNode server;
    server.name = "server";
    server.AddChild("voxel_port").value.SetInt64(voxelPort);
    server.AddChild("ui_port").value.SetInt64(uiPort);
    if (!server.SaveXMLFile(PathToUtf8(path), std::string()))
    {
        KE_LOG_WARN("Failed to write server ports file '{}'", PathToUtf8(path));
        return false;
    }
    KE_LOG_INFO("Wrote server ports (voxel={}, ui={}) to '{}'", voxelPort, uiPort, PathToUtf8(path));
    return true;
}

bool Context::ReadServerPorts(uint16_t& voxelPort, uint16_t& uiPort) const
{
    const FilePath path = PortsFilePath();
    if (!SomethingAt(path))
        return false;
    std::string text;
    uint16_t voxel = 0;
    uint16_t ui = 0;
    const ServerPortsText read = FileStream::ReadTextFile(path, text, kMaxServerPortsFileBytes)
                                     ? ParseServerPorts(text, voxel, ui)
                                     : ServerPortsText::Malformed;
    if (read == ServerPortsText::Malformed)
    {
        KE_LOG_WARN("Failed to read server ports file '{}'", PathToUtf8(path));
        return false;
    }
    if (read != ServerPortsText::Ports)
        return false;
    voxelPort = voxel;
    uiPort = ui;
    return true;
}

void Context::DeleteServerPortsFile()
{
    const FilePath path = PortsFilePath();
    if (!SomethingAt(path))
        return;
    // A file left in place would hand the next client the old ports: only a
    // removal that worked is reported (a failed one logs its own error).
    if (FileSystem::Remove(path))
        KE_LOG_INFO("Deleted server ports file '{}'", PathToUtf8(path));
}
bool PublishesServerPorts(const Context& context)
{
    return context.IsStandalone() && context.IsStandaloneServer() && context.RunsServer();
}
} // namespace ke::studio
