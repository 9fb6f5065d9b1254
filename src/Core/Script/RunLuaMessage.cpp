#include "Core/Script/RunLuaMessage.h"

#include "Core/File/XFile.h"

namespace ke
{
void WriteRunLuaResult(XFile& file, const RunLuaMessage& message, uint64_t requestId, uint64_t clientId)
{
    file.WritePackedString(message.code);
    file.WriteUInt64(requestId);
    file.WriteUInt64(clientId);
    file.WritePackedStringVector(message.results);
    file.WritePackedStringVector(message.errors);
    file.WritePackedStringVector(message.prints);
}

RunLuaMessage ReadRunLuaResult(XFile& file)
{
    RunLuaMessage message;
    file.ReadPackedString(message.code);
    message.requestId = file.ReadUInt64();
    message.clientId = file.ReadUInt64();
    file.ReadPackedStringVector(message.results);
    file.ReadPackedStringVector(message.errors);
    file.ReadPackedStringVector(message.prints);
    return message;
}
} // namespace ke
