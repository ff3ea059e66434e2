import io
import json

docs = [
    {'a': [1, 2, None, True]},
    [1, [2, [3, [4, {'deep': []}]]], {}],
    {'name': 'plain ascii', 'esc': 'q"uote\\back\nnl\ttab\rcr\x01\x1f'},
    'plain',
    -17,
    12345678901234567890,
    [],
    {},
    [True, False, None],
    {'k': {'k2': {'k3': ['x', -1, 0]}}, 'other': 'v'},
]
for d in docs:
    text = json.dumps(d)
    print(text)
    print(json.loads(text) == d)
print(json.dumps([1, {'a': 2}], separators=(',', ':')))
print(json.dumps({'a': [1, 2]}, separators=[';', '=']))
print(json.dumps('\x01'))
print(json.loads(' 7 '), json.loads('"\\u00e9\\n\\t\\"\\\\\\/"'))
print(json.loads('["caf\u00e9 \u2603 \U0001F600"]') == ['caf\u00e9 \u2603 \U0001F600'])
print(json.loads('"\\u2603"') == '\u2603')
print(json.loads('{"a": 1, "b": [true, false, null]}'))
print(json.loads('-0'), json.loads('[]'), json.loads('{}'), json.loads(' [ ] '))
print(json.loads(b'[1, "x"]'), json.loads(bytearray(b'{"q": []}')))
for bad in ('[1, 2', '1 x', '', ']', 'tru', '"abc', '{"a": 1', 'nul', '[1]]', '@'):
    try:
        json.loads(bad)
        print('accepted', repr(bad))
    except ValueError:
        print('refused', repr(bad))
s = io.StringIO()
print(json.dump({'x': [1, 'two']}, s), s.getvalue())
s = io.StringIO('{"a": [1, "\u00e9"]}')
print(json.load(s))
for bad in (b'x', object()):
    try:
        json.dumps(bad)
    except TypeError:
        print('TypeError')
