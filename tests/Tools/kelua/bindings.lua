-- The documentation of every binding, read from Lua.
local doc = GetKELuaBindings()
print("Vec3 documented", doc.Classes.Vec3 ~= nil, doc.Classes.Vec3.name)
local time = doc.Classes.Time
print("Time properties", #time.properties, time.properties[1].name, time.properties[17].name)
for _, property in ipairs(time.properties) do
    if not property.readonly then print("writable", property.name) end
end
print("PixelFormat documented", doc.Enums.PixelFormat.DXT1)
