-- Prints how far each move shifted the world pose (MoveObject, parent) or
-- the local one (MoveObjectAfter).
local function d(a, b) return math.max(math.abs(a.x - b.x), math.abs(a.y - b.y), math.abs(a.z - b.z)) end
local function dq(a, b)
  local s = (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w) < 0 and -1 or 1
  return math.max(math.abs(a.x - s * b.x), math.abs(a.y - s * b.y), math.abs(a.z - s * b.z), math.abs(a.w - s * b.w))
end
local box, lamp, parent = Scene:GetObjectByName("Box"), Scene:GetObjectByName("Lamp"), Scene:GetObjectByName("Parent")
local pos, rot, scale = box.pos, box.rot, box.scale
Scene:MoveObject(box, lamp)
print(string.format("MoveObject %.9f %.9f %.9f", d(pos, box.pos), dq(rot, box.rot), math.abs(scale - box.scale)))
box.parent = parent
print(string.format("parent %.9f %.9f %.9f", d(pos, box.pos), dq(rot, box.rot), math.abs(scale - box.scale)))
local localPos = box.localPos
Scene:MoveObjectAfter(box, lamp)
print(string.format("MoveObjectAfter %.9f", d(localPos, box.localPos)))
