for text in ("%99999999999d", "%.99999999999s", "%4294967290.4294967290f", "{:99999999999}",
             "{:.99999999999}", "{99999999999}"):
    for value in (1, 2.5, "ab"):
        try:
            (text % value) if "%" in text else text.format(value)
        except Exception:
            pass
