# Stream methods beyond CPython's: write with a length, or an offset and a
# length (the offset clamped to the buffer); an absolute negative seek is
# OSError(EINVAL); seeking past the end then writing fills with zeros.
import io

b = io.BytesIO()
print(b.write(b'abcdef', 2, 3), b.write(b'abc', 10, 3), b.write(b'xyz', 2), b.write(b'xyz', 1, 100))
print(b.getvalue())
try:
    b.seek(-1)
except OSError as e:
    print('OSError', e.errno)
print(b.seek(-1, 2), b.read())
print(b.seek(2, 2), b.write(b'!'), b.getvalue())
s = io.StringIO()
print(repr(s)[:14])
s.close()
try:
    s.getvalue()
except ValueError as e:
    print(e)
print(io.BytesIO(5).getvalue(), io.StringIO(100).read())
