# Integer loop: small-int arithmetic and locals, no allocation in the loop.
def run(n):
    total = 0
    i = 0
    while i < n:
        total += i * 3 % 7
        i += 1
    return total


result = run(6000000)
assert result == 17999999, result
print(result)
