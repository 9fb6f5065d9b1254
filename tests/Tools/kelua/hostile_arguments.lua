-- Every documented function of every bound class, called with wrong-typed
-- arguments and with a forged table that claims to be a Vec3.
local forged = {ketype = Vec3.ketype, ketypestr = "Vec3", x = 1, y = 2, z = 3}
local argumentSets = {{}, {"text"}, {forged}, {forged, forged}, {1.5, "text", forged}, {true, nil, {}}}
local calls, refused = 0, 0
for className, class in pairs(GetKELuaBindings().Classes) do
    local target = _G[className]
    if type(target) == "table" or type(target) == "userdata" then
        for _, fn in ipairs(class.functions) do
            local f = target[fn.name]
            if type(f) == "function" then
                for _, args in ipairs(argumentSets) do
                    calls = calls + 1
                    if not pcall(f, table.unpack(args, 1, 3)) then refused = refused + 1 end
                end
            end
        end
    end
end
print("calls", calls > 100, "refused", refused > 100)
print("forged + Vec3", pcall(function() return Vec3(1, 2, 3) + forged end))
print("forged dot", pcall(Vec3.Dot, forged, Vec3(1, 0, 0)))
local holder = AnyVar()
holder.value = forged
print("AnyVar of forged", holder.valueType)
holder.value = Vec3(1, 2, 3)
print("AnyVar of Vec3", holder.valueType)
print("still usable", Vec3(1, 2, 3):Dot(Vec3(1, 1, 1)))
