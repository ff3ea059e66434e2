# String literal escapes, raw strings, multi-line strings, and code-point based unicode text handling.
for s in ["a\tb", "nl\n", "q\"'", 'sq\'', "back\\slash", "\x41\x62", "\101\060", "\u00e9\u20ac", "\U0001F600",
          "\0", "\a\b\f\v\r", r"raw\n\t", r"\d+", "line\
continued", "\x41\u00e9"]:
    print(repr(s), len(s))
print("""triple
  quoted "with" 'quotes'
""", end="|\n")
print('''single ''' "adjacent" 'concat' """too""")
print("tab\there", "multi\nline", sep=" / ")
txt = "héllo wörld €uro 😀!"
print(len(txt), txt[1], txt[-2], txt[6:11], txt.find("€"), txt.index("😀"), txt.split(" "))
print([c for c in "aé€😀"], [ord(c) for c in "aé€😀"], "".join(chr(c) for c in [104, 233, 8364]))
print(txt.encode("utf-8"), len(txt.encode()), txt.encode().decode() == txt, b"caf\xc3\xa9".decode())
print("é" * 3, "€" in txt, "😀" + "x", sorted("€aé"), "é" < "€", max("aé€"), txt.count("ö"))
print(repr("é€😀"), str("é"), "%s|%5s|" % ("é", "€"), "{:>4}|{:<3}|".format("é", "€"), f"{'😀':^5}|")
print(" \t\n".isspace(), "Ab1".lower(), "aB1".upper())
print(txt.replace("ö", "o"), txt.startswith("hé"), txt.endswith("!"), txt.strip("h!"), "€".center(5) + "|")
print("a\u0301", len("a\u0301"), "\u2022", "\x7f".isspace(), "\r\n".splitlines())
print(hex(ord("😀")), "\U0010FFFF" == chr(0x10FFFF), len(chr(0x10FFFF).encode()), chr(0x7ff).encode(), chr(0x800).encode())
long = "ünïcödé" * 20
print(len(long), long[130:], long.count("ö"), long.rfind("ü"), long[-1])
