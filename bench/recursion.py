# Recursion: naive Fibonacci.
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


result = fib(22)
assert result == 17711, result
print(result)
