# The firmware's JSON reader skips commas and colons, passes UTF-8 through
# on output, and json.load leaves the rest of a stream unread.
import io
import json


def attempt(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)


attempt(lambda: json.loads('[1 2]'))
attempt(lambda: json.loads('{"a" 1 "b" 2}') == json.loads('{"a": 1, "b": 2}'))
attempt(lambda: json.loads('{1: 2, null: [3]}'))
attempt(lambda: json.loads('[1, 2'))
attempt(lambda: json.loads('1 x'))
attempt(lambda: json.loads('{[1]: 2}'))
attempt(lambda: json.loads('[1}'))
attempt(lambda: json.loads('"\\q"'))
attempt(lambda: json.dumps({1: 2, None: [True]}))
attempt(lambda: json.dumps({'name': 'caf\u00e9 \u2603'}))
attempt(lambda: json.dumps(b'x'))
attempt(lambda: json.dumps([1], separators=(',',)))
attempt(lambda: json.dumps((1, (2,)), separators=('|', '=')))

s = io.StringIO('{"a": [1, 2]} trailing')
print(json.load(s), repr(s.read()))
s = io.StringIO('"str"rest')
print(json.load(s), repr(s.read()))
s = io.StringIO('12 rest')
print(json.load(s), repr(s.read()))


class Chunks:
    # No stream protocol: read through readinto, a few bytes at a time.
    def __init__(self, data):
        self.data = data

    def readinto(self, buf):
        n = min(3, len(self.data), len(buf))
        buf[0:n] = self.data[:n]
        self.data = self.data[n:]
        return n


print(json.load(Chunks(b'{"key": ["a long enough value", 12, {"z": null}]}')))


class Empty:
    def readinto(self, buf):
        return None


attempt(lambda: json.load(Empty()))
out = io.StringIO()
json.dump([1, {'b': 'c'}], out, separators=(',', ':'))
print(out.getvalue())
attempt(lambda: json.dump([1], 5))


class Grower:
    # Growing the reader's buffer gives it storage of its own.
    def __init__(self):
        self.done = False

    def readinto(self, buf):
        if self.done:
            return 0
        self.done = True
        buf[0:3] = b'[7]'
        buf.extend(b'xyz' * 30)
        return 3


print(json.load(Grower()))
print(json.dumps({'a': [1, 2.5, None, True]}), json.loads('1.5e2'), json.loads('[-0.25, 1E1]'))
attempt(lambda: json.loads('1.2.3'))
