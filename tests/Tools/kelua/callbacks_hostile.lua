-- A Callbacks table whose every lookup raises.
Callbacks = setmetatable({}, {__index = function(_, key) error("no callback " .. key) end})
print("Callbacks replaced")
