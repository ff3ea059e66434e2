# Format specs at the edges: underscores, fills with zero padding, alternate forms, characters and bools.
for spec, v in [("{:_}", 10**6), ("{:_x}", 2**20), ("{:n}", 1234), ("{:=^9}", 5), ("{:<05}", 7), ("{:^05}", 7),
                ("{:#>6x}", 255), ("{:+#x}", 255), ("{: #o}", 8), ("{:c}", 0x20ac), ("{:10c}|", 65), ("{:s}", "x"),
                ("{!r:}", "a"), ("{0:}", 3), ("{:d}", True), ("{:x}", True), ("{}", False),
                ("{:>3}", True), ("{:3}", "€")]:
    try:
        print(repr(spec), repr(spec.format(v)))
    except (ValueError, TypeError) as e:
        print(repr(spec), type(e).__name__)
