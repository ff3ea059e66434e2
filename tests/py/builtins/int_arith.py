# Integer arithmetic across the small/big boundary: floor division and modulo signs, powers, shifts, bases.
cases = [(7, 2), (-7, 2), (7, -2), (-7, -2), (0, 5), (1, -1), (-1, 1), (5, 7), (-5, 7),
         (2**40, 3), (-2**40, 3), (2**40, -3), (10**30, 10**15 + 7), (-10**30, 10**15 + 7),
         (10**30, -(10**15 + 7)), (-(2**64), -(2**32)), (2**31, -1), (-2**30, -1), (1 << 62, 1 << 31)]
for a, b in cases:
    q, r = divmod(a, b)
    print(a, b, a // b, a % b, q, r, q * b + r == a)

for a in [0, 1, -1, 2**30 - 1, 2**30, -2**30, -2**30 - 1, 2**31, 2**32 - 1, 2**63, -2**63, 10**20]:
    print(a, a + 1, a - 1, -a, abs(a), a * a, a * -3, a == a + 0, hash(a) == hash(a + 0))

print(2**100, -2**100, 3**50, (-3)**33, 7**0, 0**0)
print(pow(2, 10), pow(-2, 7), pow(3, 200) % 1000, 2**64 // 2**32)
print(1 << 100, (1 << 100) >> 98, -1 << 40, -(2**70) >> 3, -1 >> 5, -7 >> 1, 5 >> 100, -5 >> 100)
print(0xFF & 0x0F, 0xF0 | 0x0F, 0xFF ^ 0x0F, ~0, ~5, ~-1, ~(2**80))
big = 2**70 + 12345
print(big & 0xFFFF, big | 1, big ^ big, big & -big, -big & 0xFF, (-big) | 0xF, (-big) ^ 0xF0F0)
print((2**64 - 1) & -(2**32), -(2**40) & -(2**20), -(2**40) | -(2**20), -(2**40) ^ -(2**20))
print(123456789 * 987654321, 123456789123456789 * 987654321987654321)
print(12345678901234567890 // 1234567, 12345678901234567890 % 1234567)
print(10**40 // 10**20, 10**40 % 7, -(10**40) // 7, -(10**40) % 7)
print(int("123"), int("-42"), int("  77  "), int("+5"), int("1_000"), int("ff", 16), int("FF", 16),
      int("0x1f", 16), int("0x1f", 0), int("0o17", 0), int("0b101", 0), int("z", 36), int("101", 2),
      int("777", 8), int("-0x10", 0), int("12345678901234567890123"), int(True), int(-3))
for bad in ["", "12a", "0x", "1.5", "--1", "1 2", "08"]:
    try:
        int(bad, 0) if bad == "08" else int(bad)
        print("parsed", bad)
    except ValueError:
        print("ValueError", repr(bad))
try:
    int("9", 8)
except ValueError:
    print("ValueError base 8")
print(hex(255), hex(-255), oct(8), oct(-8), bin(5), bin(-5), hex(0), bin(0), hex(2**70), bin(2**33))
print(abs(-7), abs(-2**80), divmod(-17, 5), divmod(17, -5), divmod(2**65, -7))
print(round(17), round(15, -1), round(25, -1), round(-15, -1), round(1234, -2), round(1250, -2))
print(max(3, 2**70, -1), min(-2**70, 0), sum(range(1000)), sum([2**62] * 4))
print(int.from_bytes(b"\x01\x00", "little"), int.from_bytes(b"\x01\x00", "big"), (1024).to_bytes(2, "little"),
      (258).to_bytes(4, "big"))
print(3 < 2**70, -2**70 < -3, 2**70 == 2**70, 2**70 != 2**70 + 1, 2**70 > 2**69, 5 <= 5)
for a, b in [(1, 0), (2**70, 0)]:
    for op in ["//", "%"]:
        try:
            eval("a %s b" % op)
        except ZeroDivisionError:
            print("ZeroDivisionError", op)
try:
    1 << -1
except ValueError:
    print("ValueError negative shift")
x = 5
x += 3; x -= 1; x *= 4; x //= 3; x %= 5; x **= 3; x <<= 2; x >>= 1; x |= 1; x &= 0xFF; x ^= 0x10
print(x)
n = 1
for i in range(1, 30):
    n *= i
print(n, n // (2**20), n % 1000003)
print(True + True, True * 10, -True, False - 1)
print(7 // 1, -7 // 1, 0 // -3, 0 % -3, -0)
print(10 == 10, 1 == True, hash(1) == hash(True))
