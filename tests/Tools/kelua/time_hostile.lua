-- Replaces Time with a value that refuses the program's writes: a Vec3 where
-- that class is bound, else a table whose writes raise.
if Vec3 then
    Time = Vec3()
else
    Time = setmetatable({}, {__newindex = function(_, key) error("Time is not writable: " .. key) end})
end
print("Time replaced")
