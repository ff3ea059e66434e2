# .exp: int() skips every underscore among the digits, also leading or doubled ones
for text in ["1_000", "_1", "1__0", "1_", "0x_ff", "1_2_3_4_5_6_7_8_9_0_1_2"]:
    try:
        print(repr(text), int(text, 0 if text.startswith("0x") else 10))
    except ValueError as e:
        print(repr(text), "ValueError", e.args[0])
