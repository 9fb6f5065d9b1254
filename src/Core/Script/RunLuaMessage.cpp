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

void TakeSessionItem(uint32_t& allowance)
{
    if (allowance == 0)
        XFile::ThrowLoadFailed();
    --allowance;
}

void ReadSessionStringList(XFile& file, std::vector<std::string>& out, uint32_t& allowance)
{
    const uint64_t start = file.pos;
    const uint32_t count = file.ReadUInt32();
    file.pos = start;
    if (count > allowance)
        XFile::ThrowLoadFailed();
    file.ReadPackedStringVector(out);
    allowance -= count;
}

RunLuaMessage ReadRunLuaResult(XFile& file, uint32_t& allowance)
{
    // A record of three empty lists still makes some 130 bytes from 29.
    TakeSessionItem(allowance);
    RunLuaMessage message;
    file.ReadPackedString(message.code);
    message.requestId = file.ReadUInt64();
    message.clientId = file.ReadUInt64();
    ReadSessionStringList(file, message.results, allowance);
    ReadSessionStringList(file, message.errors, allowance);
    ReadSessionStringList(file, message.prints, allowance);
    return message;
}
} // namespace ke
