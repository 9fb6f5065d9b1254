#pragma once

// Values that name something in the server's scene: an object by its Guid
// (with its name) and a component by its Guid (with its KEType id). Scripts,
// drag payloads and script variables carry them as ordinary KEType values;
// nothing here looks the Guid up or checks that the target exists, that is
// the receiver's business.
//
// Binary form, a versioned record: tag (154 or 155) and version 1 as u16,
// the Guid, then the name as a packed string or the type as u16. Versions 0
// and 1 load. Tree form: the children "id" (the Guid's text) and "name", or
// "id" and "type" (the type's registered name, so files stay readable when
// ids move).

#include "Core/KEType/DataFwd.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/KEAny/Guid.h"

#include <cstdint>
#include <string>

namespace ke
{
namespace lua
{
class StateView;
}

struct ServerObject
{
    static constexpr uint16_t kTag = CoreTypeId::ServerObject;
    static constexpr uint16_t kVersion = 1;

    Guid id;
    std::string name;

    // Throws "XFile: LoadTypeVer: Serializable type mismatch." or "...version
    // mismatch." for a foreign record and "XFile: File data load failed."
    // when it is cut short; the value is unchanged then.
    void LoadXFile(XFile& file);
    void SaveXFile(XFile& file) const;
    // A missing child keeps its field; text that is no Guid loads as zero.
    void XSer(XNode& node);

    // The read-only Lua class "ServerObject" with its documentation record.
    static void LuaReg(lua::StateView lua);
};

struct ServerComponent
{
    static constexpr uint16_t kTag = CoreTypeId::ServerComponent;
    static constexpr uint16_t kVersion = 1;

    Guid id;
    KEType type = 0;

    void LoadXFile(XFile& file);
    void SaveXFile(XFile& file) const;
    // The type travels as its name; a name the registry does not know loads
    // as 0, and an unknown id saves as "Invalid".
    void XSer(XNode& node);

    // The read-only Lua class "ServerComponent" with its documentation record.
    static void LuaReg(lua::StateView lua);
};
} // namespace ke
