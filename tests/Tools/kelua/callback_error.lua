Callbacks.update = function(dt) error("boom in update") end
print("update installed")
