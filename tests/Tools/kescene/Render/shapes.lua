-- The five solid shapes as meshes in the vertex-colour material before a
-- camera at z = 10, each in its own colour, and the screen position of each
-- centre. A shape emitted with the wrong winding is culled and shows the
-- clear colour there.
local function Shape(name, x, y, shape, color)
  local object = Scene:CreateObject(name)
  object.pos = Vec3(x, y, 0)
  local mesh = object:AddComponent("Mesh")
  mesh.material = material
  mesh:AddShape(shape, color)
  return object
end

local cube = Polyhedron({1, 0, 0, -0.5, -1, 0, 0, -0.5, 0, 1, 0, -0.5,
                         0, -1, 0, -0.5, 0, 0, 1, -0.5, 0, 0, -1, -0.5})
local objects = {
  Shape("Box", -3, 2, Box(Vec3(0, 0, 0), Vec3(1.5, 1.5, 1.5)), Color(1, 0, 0, 1)),
  Shape("Sphere", 0, 2, Sphere(Vec3(0, 0, 0), 1), Color(0, 1, 0, 1)),
  Shape("Cone", 3, 2, Capsule(Vec3(0, -0.8, 0), Vec3(0, 0.8, 0), 0.2, 1.0), Color(0, 0, 1, 1)),
  Shape("Cylinder", -2, -2, Cylinder(Vec3(0, -1, 0), Vec3(0, 1, 0), 0.8), Color(1, 1, 0, 1)),
  Shape("Cube", 2, -2, cube, Color(1, 0, 1, 1)),
}

local eye = Scene:CreateObject("Eye")
eye.pos = Vec3(0, 0, 10)
local camera = eye:AddComponent("Camera")
camera.fovY = 60
Scene:SetActiveCamera(camera)

for _, o in ipairs(objects) do
  local s = camera:WorldToScreen(o.pos)
  print(string.format("%s %.4f %.4f", o.name, s.x, s.y))
end
