-- Prints the pass and the script's name for every callback.
local R = {}
local function say(pass) return function(self) print(pass .. " " .. self.obj.name) end end
R.Start = say("Start")
R.FixedUpdate = say("FixedUpdate")
R.Update = say("Update")
R.LateUpdate = say("LateUpdate")
return R
