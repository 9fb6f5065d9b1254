-- Compiled to a binary chunk by the test; the host must refuse to load it.
print("a binary chunk ran")
return 42
