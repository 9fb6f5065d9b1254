-- Geometry as a hostile server could send it. Calls that must fail print
-- the text they raised; of the meshes only the good triangle beside a NaN
-- vertex may draw.
local function try(label, f)
  local ok, e = pcall(f)
  print(label .. ": " .. (ok and "no error" or tostring(e)))
end

local function Mesh(name, x)
  local object = Scene:CreateObject(name)
  object.pos = Vec3(x, 0, 0)
  local mesh = object:AddComponent("Mesh")
  mesh.material = material
  return object, mesh
end

local red = Color(1, 0, 0, 1)
local far, farMesh = Mesh("Far", -2)
farMesh:AddVertex(Vec3(-1, -1, 0), red)
farMesh:AddVertex(Vec3(1, -1, 0), red)
farMesh:AddVertex(Vec3(0, 1, 0), red)
farMesh:AddIndex(0, 1, 1000000)

local green = Color(0, 1, 0, 1)
local nan, nanMesh = Mesh("NaN", 2)
nanMesh:AddVertex(Vec3(0 / 0, 0, 0), green)
nanMesh:AddVertex(Vec3(-1, -1, 0), green)
nanMesh:AddVertex(Vec3(1, -1, 0), green)
nanMesh:AddVertex(Vec3(0, 1, 0), green)
nanMesh:AddIndex(1, 2, 3)

try("shape", function() farMesh:AddShape(5, red) end)

local gone = Scene:CreateObject("Gone")
local goneMesh, goneCamera, goneSky = gone:AddComponent("Mesh"), gone:AddComponent("Camera"), gone:AddComponent("Sky")
Scene:DestroyObject(gone)
try("mesh", function() goneMesh:AddVertex(Vec3(0, 0, 0)) end)
try("camera", function() return goneCamera.fovY end)
try("sky", function() goneSky.cloudScale = 1 end)

local eye = Scene:CreateObject("Eye")
eye.pos = Vec3(0, 0, 10)
local camera = eye:AddComponent("Camera")
camera.fovY = 60
Scene:SetActiveCamera(camera)
for _, o in ipairs({far, nan}) do
  local s = camera:WorldToScreen(o.pos)
  print(string.format("%s %.4f %.4f", o.name, s.x, s.y))
end
