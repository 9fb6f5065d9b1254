-- A sky left static: the display material's own sky texture, pale at the
-- horizon and deeper blue above.
local object = Scene:CreateObject("Sky")
object:AddComponent("Sky")
local eye = Scene:CreateObject("Eye")
local camera = eye:AddComponent("Camera")
camera.fovY = 90
Scene:SetActiveCamera(camera)
