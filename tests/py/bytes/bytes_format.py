# bytes and bytearray: printf-style %, concatenation across the two types, membership, hex and views.
tests = ["b'%d-%s' % (5, b'x')", "b'%x' % 255", "b'%5s|' % b'ab'", "b'%c' % 65", "b'%%'  % ()", "b'%r' % b'q'",
         "bytes(range(3)) + bytearray(b'z')", "bytearray(b'x') + b'y'", "b'ab' * 0", "b'a' in b'cab'", "97 in b'a'",
         "b'x'.join([bytearray(b'y'), b'z'])", "bytes(bytearray(b'q'))", "bytearray(b'abc')[1:]", "bytearray(5)[4]",
         "b'\\x00'.hex()", "bytes.fromhex('a0 b1')", "b'AbC'.upper()", "b'a\\tb'.split()", "list(b'hi')",
         "b'abc'[1:2]", "b'' == b''", "b'a' < b'ab'", "hash(b'x') == hash(b'x')",
         "bytearray(b'abc') == b'abc'", "b'abc' == bytearray(b'abc')", "memoryview(b'abc')[1]", "bytes(memoryview(b'xy'))",
         "str(bytearray(b'a'), 'utf-8')", "bytearray(b'hello').find(b'l')", "bytearray(b'a').decode()"]
for t in tests:
    try:
        print(t, "->", repr(eval(t)))
    except Exception as e:
        print(t, "-> EXC", type(e).__name__)
