local self = {}

-- Handlers of the window's widgets go here.

function self:Start(window)
end

return self
