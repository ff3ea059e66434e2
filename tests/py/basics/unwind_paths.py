# break, continue and return passing through finally bodies, with blocks and named except clauses, in
# functions with few locals, where the words a passing jump leaves on the stack must not reach the blocks.
log = []
class M:
    def __enter__(self):
        log.append("enter")
        return self
    def __exit__(self, t, v, tb):
        log.append("exit")
        return False

def break_in_while():
    while True:
        with M():
            try:
                break
            finally:
                log.append("finally")
    return "after"

def continue_in_while():
    while len(log) < 6:
        with M():
            try:
                continue
            finally:
                log.append(str(len(log)))
    return "done"

def return_through_with():
    with M():
        try:
            return "returned"
        finally:
            log.append("finally " + "x".upper())

def break_in_named_except():
    while True:
        with M():
            try:
                raise ValueError("v")
            except ValueError as e:
                log.append(str(e))
                break
            finally:
                log.append("finally")
    return "broke"

def return_in_named_except():
    with M():
        try:
            {}["k"]
        except KeyError as e:
            return "key " + str(e.args[0])

def nested_finally_calls():
    with M():
        while True:
            try:
                try:
                    break
                finally:
                    log.append("inner %s" % "f")
            finally:
                log.append("outer %s" % "g")
    return "nested"

def generator_break():
    while True:
        with M():
            try:
                yield 1
                break
            finally:
                log.append("gen finally")
    yield 2

for fn in [break_in_while, continue_in_while, return_through_with, break_in_named_except,
           return_in_named_except, nested_finally_calls]:
    log.clear()
    print(fn.__name__, fn(), log)
log.clear()
print(list(generator_break()), log)
