-- Runs once in every Lua state, after the error handler and the owner's
-- globals, while the state is still in system script mode.

-- The table through which the program notifies scripts ("update",
-- "onClose", "error", ...); scripts fill in the entries they want.
Callbacks = Callbacks or {}
