# Recursion: naive Fibonacci.
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


result = fib(30)
assert result == 832040, result
print(result)
