# A finally entered by a continue, break or return runs above the state of
# that jump; a body that uses the whole value stack and raises must still
# find the handler around it.
def deep():
    return [1, [2, [3, [4, [5, [6, 1 / 0]]]]]]


try:
    for x in "ab":
        try:
            continue
        finally:
            y = [1, [2, [3, [4, [5, [6, 1 / 0]]]]]]
except ZeroDivisionError:
    print("continue: caught")

try:
    while True:
        try:
            break
        finally:
            y = {"k": [1, (2, [3, {4: 1 / 0}])]}
except ZeroDivisionError:
    print("break: caught")


def returns():
    try:
        return 5
    finally:
        z = [1, [2, [3, [4, [5, [6, 1 / 0]]]]]]


try:
    returns()
except ZeroDivisionError:
    print("return: caught")


def returns_value():
    for i in range(3):
        try:
            return i
        finally:
            w = [i, [i, [i, [i, [i]]]]]
    return -1


print(returns_value())
