# Non-finite floats and refused keys in JSON, out and back in.
import json
print(json.dumps([float("nan"), float("-inf"), {1.5: None, None: 2}]))
print(json.loads("[NaN, -Infinity, Infinity]"))
try:
    json.dumps({(1,): 2})
except TypeError:
    pass
