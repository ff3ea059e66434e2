# `from __future__ import ...` of the features a program may name: each is
# already how the language works here.
from __future__ import annotations
from __future__ import division, generator_stop, print_function
from __future__ import absolute_import, nested_scopes, generators, with_statement, unicode_literals
import __future__


def f(x: UndefinedName) -> AlsoUndefined:
    return x * 2


print(f(21), 7 / 2)
print(__future__.__name__)
for name in ["annotations", "division", "generator_stop", "print_function", "absolute_import",
             "nested_scopes", "generators", "with_statement", "unicode_literals"]:
    print(name, hasattr(__future__, name))
try:
    exec("from __future__ import no_such_feature")
except (ImportError, SyntaxError):
    print("unknown feature refused")
