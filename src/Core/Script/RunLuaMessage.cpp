/*
 * Writes and reads a run result as a fixed sequence of fields, so a change to one function's order
 * needs the same change in the other. Reading charges the record itself first and then passes the
 * same allowance to the three list reads, which draw on what is left.
 */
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
    // Tested before the decrement, since an unsigned 0 would wrap to 4,294,967,295.
    if (allowance == 0)
        XFile::ThrowLoadFailed();
    --allowance;
}

RunLuaMessage ReadRunLuaResult(XFile& file, uint32_t& allowance)
{
    // A record of three empty lists still makes some 130 bytes from 29.
    TakeSessionItem(allowance);
    RunLuaMessage message;
    file.ReadPackedString(message.code);
    message.requestId = file.ReadUInt64();
    message.clientId = file.ReadUInt64();
    file.ReadPackedStringVector(message.results, allowance);
    file.ReadPackedStringVector(message.errors, allowance);
    file.ReadPackedStringVector(message.prints, allowance);
    return message;
}
} // namespace ke
