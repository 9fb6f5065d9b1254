-- Each failing call prints the text it raised.
local function try(label, f) local ok, e = pcall(f) print(label .. ": " .. (ok and "no error" or tostring(e))) end
local box, parent = Scene:GetObjectByName("Box"), Scene:GetObjectByName("Parent")
try("name", function() box.name = "bad_name" end)
try("create", function() Scene:CreateObject(" lead") end)
try("nil", function() Scene:DestroyObject(nil) end)
try("descendant", function() parent.parent = box end)
try("move", function() Scene:MoveObject(parent, box) end)
try("id", function() Scene:GetObjectById("x") end)
try("camera", function() box:AddCamera() end)
try("kind", function() box:AddComponent("mesh") end)
local gone = Scene:CreateObject("Gone")
Scene:DestroyObject(gone)
try("destroyed", function() return gone.pos end)
try("destroyed again", function() Scene:DestroyObject(gone) end)
print("tostring: " .. tostring(gone))
-- Values that outlive the scene: the tool destroys every object first.
Keep = { box, parent, box:GetComponent("Mesh"), Scene:GetRootObjects() }
try("prefab", function() Scene:UnpackPrefab(box) end)
try("root prefab", function() Scene:ResetPrefab(Scene:GetRootObjects()[1].parent) end)
Scene.simulationSpeed = 7
print("speed: " .. Scene.simulationSpeed)
Scene.simulationSpeed = -1
print("speed: " .. Scene.simulationSpeed)
Scene.gravity = 9.5
print("gravity: " .. Scene.gravity)
local mesh = box:GetComponent("Mesh")
local meshId = mesh.id
box:RemoveComponent(mesh)
try("component", function() return mesh.object end)
print("component gone: " .. tostring(mesh.isDestroyed) .. " " .. tostring(mesh.id == meshId))
try("transform", function() return box:RemoveComponent("Transform") end)
try("asset", function() box:AddScript(nil) end)
try("script file", function() box:AddScript("missing") end)
