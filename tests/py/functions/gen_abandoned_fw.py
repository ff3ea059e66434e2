# .exp: a generator left suspended is not closed when it is dropped (there is no reference counting), so
# its finally runs only on an explicit close()
def numbers():
    try:
        yield 1
        yield 2
    finally:
        print("numbers finally")

for n in numbers():
    print("got", n)
    break
print("after the loop")
g = numbers()
next(g)
g.close()
print("after close")
