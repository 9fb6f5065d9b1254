-- A procedural sky seen by a camera looking a little above the horizon,
-- with the sun ahead and a little to the left.
local object = Scene:CreateObject("Sky")
local sky = object:AddComponent("Sky")
sky.proceduralSky = true
sky.sunAzimuth = 200
sky.sunAltitude = 12

local eye = Scene:CreateObject("Eye")
local camera = eye:AddComponent("Camera")
camera.fovY = 90
Scene:SetActiveCamera(camera)
print("sky", tostring(sky.proceduralSky), sky.sunAltitude)
