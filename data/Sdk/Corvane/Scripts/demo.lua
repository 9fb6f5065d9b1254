-- The demo Corvane's script: on the server its start is logged; on a client
-- it calls the server's Ping with 42, which the server logs.

local Demo = {}

function Demo:Start()
    if self.onServer then
        Log("demo: server start")
    end
    if self.onClient then
        self:RPC("Ping", 42)
    end
end

function Demo:Ping(n)
    Log("demo: ping " .. tostring(n))
end

return Demo
