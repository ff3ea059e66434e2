# .exp: on the board case mapping and character classes are ASCII only, string prefixes are lower case,
# and \N{...} escapes are not supported
print("ÀÉÎ".lower(), "àéî".upper(), "ÀbC".lower(), "éa".isalpha(), "٣".isdigit(), "\u00a0".isspace(), "ÉA".isupper())
for src in ['R"\\d"', 'B"x"', 'F"{1}"', 'U"u"', 'u"u"', 'Rb"x"', '"\\N{BULLET}"']:
    try:
        print(src, repr(eval(src)))
    except SyntaxError as e:
        print(src, "SyntaxError", e.args[0])
    except NotImplementedError as e:
        print(src, "NotImplementedError", e.args[0])
