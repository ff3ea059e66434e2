# JSON text for floats that are not finite, for dict keys that are not str,
# and reading the non-finite names back.
import json


def attempt(f):
    try:
        print(repr(f()))
    except (TypeError, ValueError) as e:
        print(type(e).__name__, e)


inf = float("inf")
nan = float("nan")
for v in [nan, inf, -inf, [1.5, -inf, nan], {"x": inf}]:
    attempt(lambda: json.dumps(v))
    attempt(lambda: json.dumps(v, separators=(",", ":")))

# Scalar keys take their JSON text in quotes; other keys are refused.
keys = [7, -5, 0, 2**100, -2**70, 2.5, 1.0, -0.25, inf, -inf, nan, True, False, None, "s",
        (1, 2), b"k", frozenset(), 1j]
for k in keys:
    attempt(lambda: json.dumps({k: 1}))
attempt(lambda: json.dumps([{"a": [{(1,): 2}]}]))

# The reader takes the same names back, also inside containers.
for text in ["NaN", "Infinity", "-Infinity", "[Infinity, -Infinity, 1]",
             '{"a": -Infinity}', " -Infinity ", "[-1, -0, -2.5]", "1e999", "-1e999"]:
    attempt(lambda: json.loads(text))
# Near misses are malformed.
for text in ["Nan", "-Inf", "Infinit", "-", "[-]", "-x", "NaNa"]:
    try:
        json.loads(text)
        print("accepted", text)
    except ValueError:
        print("ValueError")
v = json.loads("NaN")
print(type(v).__name__, v != v)
print(json.loads(json.dumps([inf, -inf])))
