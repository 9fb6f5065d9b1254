-- A window's script: the table it returns is the window's script object.
-- Start runs once when the window opens, Update every frame while it shows;
-- widget event handlers are methods of this table.
local self = {}

function self:Start(window)
end

function self:Update(window)
end

return self
