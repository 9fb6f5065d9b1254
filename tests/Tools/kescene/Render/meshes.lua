-- Three meshes in the vertex-colour material before a camera at z = 10, at
-- three heights so that a picture upside down shows, one more behind the
-- camera, and the screen position of each centre.
local function Mesh(name, x, y, z)
  local object = Scene:CreateObject(name)
  object.pos = Vec3(x, y, z)
  local mesh = object:AddComponent("Mesh")
  mesh.material = material
  return object, mesh
end

local red = Color(1, 0, 0, 1)
local triangle, tri = Mesh("Triangle", -3, 2, 0)
tri:AddVertex(Vec3(-1, -0.5, 0), red)
tri:AddVertex(Vec3(1, -0.5, 0), red)
tri:AddVertex(Vec3(0, 1, 0), red)
tri:AddIndex(0, 1, 2)

-- Four vertices a face, so that each face could carry its own normal.
local green = Color(0, 1, 0, 1)
local box, cube = Mesh("Box", 0, 0, 0)
local faces = {
  {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)}, {Vec3(-1, 0, 0), Vec3(0, 0, 1), Vec3(0, 1, 0)},
  {Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 0, 0)}, {Vec3(0, -1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)},
  {Vec3(0, 0, 1), Vec3(1, 0, 0), Vec3(0, 1, 0)}, {Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(1, 0, 0)},
}
for _, f in ipairs(faces) do
  local n, u, v = f[1], f[2], f[3]
  local first = cube:AddVertex(n - u - v, green)
  cube:AddVertex(n + u - v, green)
  cube:AddVertex(n + u + v, green)
  cube:AddVertex(n - u + v, green)
  cube:AddIndex(first, first + 1, first + 2)
  cube:AddIndex(first, first + 2, first + 3)
end

local blue = Color(0, 0, 1, 1)
local fan, disc = Mesh("Fan", 3, -2, 0)
disc.topology = 4 -- TriangleFan
disc:AddVertex(Vec3(0, 0, 0), blue)
for i = 0, 12 do
  local a = i * math.pi / 6
  disc:AddVertex(Vec3(math.cos(a), math.sin(a), 0), blue)
end

local behind, hidden = Mesh("Behind", 0, 0, 20)
hidden:AddVertex(Vec3(-1, -1, 0), red)
hidden:AddVertex(Vec3(1, -1, 0), red)
hidden:AddVertex(Vec3(0, 1, 0), red)

local eye = Scene:CreateObject("Eye")
eye.pos = Vec3(0, 0, 10)
local camera = eye:AddComponent("Camera")
camera.fovY = 60
Scene:SetActiveCamera(camera)

for _, o in ipairs({triangle, box, fan, behind}) do
  local s = camera:WorldToScreen(o.pos)
  print(string.format("%s %.4f %.4f", o.name, s.x, s.y))
end
print("indices", tri.indexCount, cube.vertexCount, cube.indexCount, disc.indexCount)
