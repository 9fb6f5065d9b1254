-- Writes EmmyLua annotations of the scene classes from the binding
-- documentation, and, as a comment, whether this state binds the server's
-- settings class.
local classes = GetKELuaBindings().Classes
local out = {}
local function add(line) out[#out + 1] = line end
for _, name in ipairs({ "Component", "Object", "Scene", "Camera", "Mesh", "Sky", "ServerSceneSettings" }) do
  local class = classes[name]
  add("---@class " .. name)
  for _, p in ipairs(class.properties) do
    add("---@field " .. p.name .. " " .. p.type .. " " .. (p.description or ""))
  end
  add(name .. " = {}")
  for _, f in ipairs(class.functions) do
    if f.description ~= "" then add("--- " .. f.description) end
    local names = {}
    for _, p in ipairs(f.params) do
      add("---@param " .. p.name .. " " .. p.type)
      names[#names + 1] = p.name
    end
    for _, r in ipairs(f.returns) do add("---@return " .. r.type) end
    add("function " .. name .. ":" .. f.name .. "(" .. table.concat(names, ", ") .. ") end")
  end
end
add("-- ServerSceneSettings bound: " .. tostring(ServerSceneSettings ~= nil))
print(table.concat(out, "\n"))
