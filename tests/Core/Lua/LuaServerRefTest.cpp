#include "Core/Math/ServerRef.h"

#include "Core/Lua/LuaCaseTable.h"
#include "Support/LuaClassFixture.h"

#include <gtest/gtest.h>

namespace
{
class LuaServerRefTest : public ke::test::LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        ke::test::RegisterTypeIfFree<ke::ServerObject>(ke::ServerObject::kTag);
        ke::test::RegisterTypeIfFree<ke::ServerComponent>(ke::ServerComponent::kTag);
        BindClasses([this] {
            ke::ServerComponent::LuaReg(state);
            ke::ServerObject::LuaReg(state);
        });
    }
};

TEST_F(LuaServerRefTest, ObjectIdText)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "ServerObject('{0123456789ABCDEF-0123456789abcdef}', 'Cube').id", "0123456789abcdef0123456789abcdef" },
        { "ServerObject('0123-4567-89ab-cdef-0123-4567-89ab-cdef', 'x').id", "0123456789abcdef0123456789abcdef" },
        { "ServerObject('xyz', 'Cube').id", string.rep("0", 32) },
        { "ServerObject('0123456789abcdef0123456789abcde', 'short').id", string.rep("0", 32) },
        { "ServerObject('xyz', 'Cube').name", "Cube" },
        { "ServerObject().id", string.rep("0", 32) }, { "ServerObject().name", "" },
        { "ServerObject.new('', 'a\0b').name", "a\0b" },
        { "ServerObject.ketype", 154 }, { "ServerObject().ketypestr", "ServerObject" },
    })lua");
}

TEST_F(LuaServerRefTest, ComponentTypeAndTypeName)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "ServerComponent(string.rep('0', 31) .. '1', 706).id", string.rep("0", 31) .. "1" },
        { "ServerComponent(string.rep('0', 31) .. '1', 706).typeStr", "VoxelData" },
        { "ServerComponent(string.rep('0', 31) .. '1', 706).type", 706 },
        { "ServerComponent('', 65537).type", 1 }, { "ServerComponent('', -1).type", 65535 },
        { "ServerComponent('', 65537).id", string.rep("0", 32) },
        { "ServerComponent('', 1281).typeStr", "Invalid" },
        { "ServerComponent().type", 0 },
        { "ServerComponent.ketype", 155 },
    })lua");
}

TEST_F(LuaServerRefTest, WrongArgumentsAndWrites)
{
    ke::test::ExpectLuaCases(state, R"lua((function()
    local NOMATCH = "sol: no matching function call takes this number of arguments and the specified types"
    return {
        { "ServerComponent('', 706.0)", error = NOMATCH },
        { "ServerObject(1, 'Cube')", error = NOMATCH },
        { "ServerObject('x')", error = NOMATCH },
        { "ServerComponent('x', 1, 2)", error = NOMATCH },
        { "local o = ServerObject(); o.id = 'x'", error = "sol: cannot write to a readonly property" },
        { "local o = ServerObject(); o.name = 'x'", error = "sol: cannot write to a readonly property" },
        { "local c = ServerComponent(); c.type = 1", error = "sol: cannot write to a readonly property" },
        { "local c = ServerComponent(); c.typeStr = 'x'", error = "sol: cannot write to a readonly property" },
    } end)())lua");
}

TEST_F(LuaServerRefTest, DocumentationRecords)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "docs.Classes.ServerObject.constructors[2].params[1].name", "idStr" },
        { "docs.Classes.ServerObject.properties[1].readonly", true },
        { "docs.Classes.ServerObject.properties[2].description", "Object name on the server." },
        { "docs.Classes.ServerComponent.constructors[2].params[2].type", "integer" },
        { "docs.Classes.ServerComponent.properties[3].name", "typeStr" },
        { "docs.Classes.ServerComponent.properties[3].description", "Component type name (e.g. 'VoxelData')." },
    })lua");
}
} // namespace
