# .exp: star items in list/tuple displays and star or double-star items in set and dict displays are syntax errors on the board
for src in ["[*range(3), 4]", "(*'ab',)", "x = *'ab',", "{*'ab'}", "{**{'a': 1}}",
            "a, *b = 'xyz'", "print(*'ab')", "[*a] = 'xy'"]:
    try:
        exec(src)
        print("ok", src)
    except SyntaxError as e:
        print("SyntaxError", src, e.args[0])
