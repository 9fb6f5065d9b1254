-- The demo Corvane's script: on the server its start is logged; on a client
-- it sets up the view (the scene's camera and sky stay on the server) and
-- calls the server's Ping with 42, which the server logs.

local Demo = {}

function Demo:Start()
    if self.onServer then
        Log("demo: server start")
    end
    if self.onClient then
        -- Above the terrain's southern edge, looking north over it.
        local eye = Scene:CreateObject("Camera")
        eye.pos = Vec3(0, 95, 175)
        eye:LookAt(Vec3(0, 10, -8))
        Scene:SetActiveCamera(eye:AddCamera())
        Scene:CreateObject("Sky"):AddSkybox()
        self:RPC("Ping", 42)
    end
end

function Demo:Ping(n)
    Log("demo: ping " .. tostring(n))
end

return Demo
