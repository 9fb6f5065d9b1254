-- Recursion without end: in Lua code, through a metamethod, inside the
-- per-frame callback, and finally unprotected in the script itself.
local function depth(n)
    return depth(n + 1) + 1
end
local ok, err = pcall(depth, 1)
print("lua recursion: " .. tostring(string.find(err, "stack overflow", 1, true) ~= nil))
local loop = setmetatable({}, {__index = function(t, key) return t[key] end})
ok, err = pcall(function() return loop.x end)
print("metamethod recursion: " .. tostring(string.find(err, "stack overflow", 1, true) ~= nil))
Callbacks.update = function() return depth(1) end
depth(1)
