-- Raises an error of its own on line 3.
print("before the error")
error("boom")
