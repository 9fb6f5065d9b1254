-- Only debug.traceback is left of the debug library, and no loader takes a
-- binary chunk.
for _, name in ipairs({"setmetatable", "getmetatable", "getregistry", "sethook", "getinfo", "getlocal",
                       "setlocal", "getupvalue", "setupvalue", "upvaluejoin", "setuservalue"}) do
    assert(debug[name] == nil, "debug." .. name .. " is reachable")
end
assert(io == nil and os == nil and package == nil and require == nil and dofile == nil and loadfile == nil)
print("debug: " .. type(debug.traceback))
local chunk, err = load(string.dump(function() return 1 end))
print("load: " .. tostring(chunk) .. ", " .. err)
debug.setmetatable(1, {})
