import io

s = io.StringIO('abc')
print(s.read())
s.seek(5)
s.write('x')
print(repr(s.getvalue()))
s.close()
try:
    s.read()
except ValueError as e:
    print('ValueError')

# reads by size, readline, readlines, iteration
s = io.StringIO('one\ntwo\n\nthree')
print(repr(s.read(2)), repr(s.readline()), repr(s.readline()))
print(s.readlines())
s.seek(0)
print([line for line in s])
s.seek(0)
print(s.readline(2), s.tell())

# text reads count characters, not bytes
s = io.StringIO('\U0001F600\U0001F601\u00e9z')
print(repr(s.read(2)), repr(s.read(1)), repr(s.read(5)), repr(s.read(1)))

# seek from the current position and the end
b = io.BytesIO(b'0123456789')
print(b.seek(-3, 2), b.read(), b.seek(2), b.seek(3, 1), b.read(2), b.tell())
print(b.seek(-100, 1))
try:
    b.seek(-1)
except (OSError, ValueError):
    print('negative absolute seek refused')

b = io.BytesIO()
print(b.write(b'cdexy'), b.getvalue())
b.seek(1)
print(b.read(100), b.read(), b.read(0))

# copy on write: the source object is untouched
src = b'shared'
b = io.BytesIO(src)
b.write(b'S')
print(src, b.getvalue())

# context manager closes
with io.BytesIO(b'q') as f:
    print(f.read())
try:
    f.write(b'x')
except ValueError as e:
    print('ValueError')

# readinto a bytearray and through a memoryview
b = io.BytesIO(b'abcdefgh')
buf = bytearray(3)
print(b.readinto(buf), buf, b.tell())
view = memoryview(buf)[1:]
print(b.readinto(view), buf, b.readinto(bytearray(10)), b.readinto(buf))
print(io.BytesIO(bytearray(b'from buffer')).read())


# subclasses keep the stream behaviour
class Recorder(io.StringIO):
    def shout(self):
        return self.getvalue().upper()


r = Recorder('start ')
r.seek(0, 2)
r.write('more')
print(r.shout(), r.read(), r.tell())
print(list(io.BytesIO(b'a\nb\n')))
