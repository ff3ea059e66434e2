// The program generator: a recursive walk over a small Python grammar. The
// walk carries where it stands (inside a function, a loop, a class, a
// generator) so that it only writes statements valid there, and a depth
// that shrinks at each nesting, so every program is finite and small. The
// values are loosely typed on purpose: a run-time TypeError is as useful as
// a result, but a syntax error would test only the parser.
#include "tests/fuzz/generator.h"

#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 10> VARS = {"a", "b", "c", "x", "y", "z", "s", "t", "n",
                                                    "lst"};
constexpr std::array<std::string_view, 4> FUNS = {"f", "g", "h", "gen"};
constexpr std::array<std::string_view, 3> CLASSES = {"C", "D", "E"};
constexpr std::array<std::string_view, 6> ATTRS = {"v", "w", "items", "data", "m", "k"};

constexpr std::array<std::string_view, 18> BINOPS = {
    "+", "-", "*", "/", "//", "%", "**", "<<", ">>", "&", "|", "^", "==", "!=", "<", "<=",
    " is ", " in "};
constexpr std::array<std::string_view, 12> AUGOPS = {"+=", "-=", "*=", "//=", "%=", "|=",
                                                     "&=", "^=", "<<=", ">>=", "/=", "**="};
constexpr std::array<std::string_view, 21> BUILTINS = {
    "len",   "str",    "int",      "repr",  "sorted", "list", "dict", "set",  "tuple",
    "min",   "max",    "sum",      "abs",   "bool",   "hash", "iter", "next", "reversed",
    "bytes", "format", "bytearray"};
constexpr std::array<std::string_view, 22> METHODS = {
    "append", "pop",     "insert",  "extend",  "index",  "count",   "sort",   "reverse",
    "keys",   "values",  "items",   "get",     "update", "split",   "join",   "strip",
    "upper",  "replace", "find",    "startswith", "format", "setdefault"};
constexpr std::array<std::string_view, 10> EXCEPTIONS = {
    "Exception",  "ValueError",   "TypeError",         "KeyError", "IndexError",
    "NameError",  "RuntimeError", "ZeroDivisionError", "StopIteration", "AttributeError"};
constexpr std::array<std::string_view, 14> LITERALS = {
    "0", "1", "-1", "7", "255", "2**31", "10**20", "-(2**40)", "0.5", "1e10", "'abc'", "''",
    "b'xy'", "None"};
constexpr std::array<std::string_view, 8> MODULE_CALLS = {
    "struct.pack('<hi', 1, 2)",      "struct.unpack('>I', b'abcd')",
    "json.dumps([1, 'a', None])",    "json.loads('{\"k\": [1, 2.5]}')",
    "collections.deque((1, 2, 3))",  "collections.OrderedDict(a=1)",
    "io.StringIO('ab\\ncd').read()", "gc.collect()"};

// Calls of the built-ins and modules with operands to fill in: each '$'
// becomes an expression.
constexpr std::array<std::string_view, 40> TEMPLATES = {
    "struct.pack('<bHq', $, $, $)", "struct.unpack_from('>hB', $, $)", "struct.calcsize($)",
    "'{:>10}'.format($)", "'{:^+08.3f}'.format($)", "'{:,}|{:_x}'.format($, $)",
    "'{!r:.5}'.format($)", "'{0}{1}{0}'.format($, $)", "'%-6s|%+d|%x' % ($, $, $)",
    "'%.3e %5.1f %%' % ($, $)", "'%(k)r' % {'k': $}", "json.dumps($)",
    "json.loads(json.dumps($))", "eval(repr($))", "sorted($, key=str, reverse=True)",
    "bytearray($).decode()", "memoryview(bytearray($))[1:]", "int($, 16)", "float($)",
    "str($).encode()", "divmod($, $)", "pow($, $, $)", "round($, $)",
    "isinstance($, (int, str))", "getattr($, 'real', $)", "list(zip($, $))",
    "list(map(str, $))", "list(filter(None, $))", "dict(enumerate($))", "[$, $][::-1]",
    "{'a': 1, 'b': $}.get($)", "next(iter($))", "max($, default=$)", "min($, key=len)",
    "array.array('i', $)", "collections.namedtuple('P', 'x y')($, $)", "($).to_bytes(4, 'big')",
    "int.from_bytes($, 'little')", "bytes.fromhex($)", "hash(($, $))"};

// Statements whose callbacks change the container being worked on: [cv] is the
// container an operation works on, [cw] a second one to compare it with,
// mut() changes one of them at most hits[0] times (so growth is bounded),
// and the methods of K and the key function kf call it.
enum class victim : uint8_t { list, dict, set, deque };

// What mut() does; '@' becomes the container it changes, '#' a count.
constexpr std::string_view LIST_CHANGES[] = {
    "@.clear()", "@.extend(range(#))", "@.append(K(0))", "@.pop()", "del @[:]", "del @[0]",
    "@.insert(0, K(1))", "@[:] = [K(2)] * #", "@.reverse()", "@.sort()", "@.remove(@[-1])"};
constexpr std::string_view DICT_CHANGES[] = {
    "@.clear()", "@.popitem()", "@.update((i, i) for i in range(#))", "@[K(#)] = #",
    "@.pop(next(iter(@)))", "@.setdefault(#)", "@.update({K(i): i for i in range(#)})"};
constexpr std::string_view SET_CHANGES[] = {
    "@.clear()", "@.pop()", "@.update(range(#))", "@.add(K(#))", "@.discard(next(iter(@)))",
    "@.difference_update(list(@)[:#])", "@.update({K(i) for i in range(#)})"};
constexpr std::string_view DEQUE_CHANGES[] = {
    "@.clear()", "@.extend(range(#))", "@.pop()", "@.popleft()", "@.appendleft(K(0))",
    "@.append(K(1))", "@.rotate(1)"};
constexpr std::string_view CHANGE_COUNTS[] = {"1", "3", "50", "500", "0"};
constexpr std::string_view HIT_BUDGETS[] = {"1", "2", "5", "40", "1000"};
constexpr std::string_view VICTIM_SIZES[] = {"0", "1", "2", "5", "12", "40", "200"};

// The operations that call back into K or kf while they hold the container.
// A sort holds the list longest and calls back most often: a list scenario
// sorts a fifth of the time.
constexpr std::string_view SORT_OPS[] = {"cv.sort(key=kf)", "cv.sort()",
                                         "cv.sort(key=kf, reverse=True)", "sorted(cv, key=kf)",
                                         "sorted(cv)"};
constexpr std::string_view LIST_OPS[] = {
    "cv.count(K(1))", "cv.index(K(1))", "K(1) in cv", "cv.remove(K(1))",
    "cv == cw", "cv < cw", "cv != cw", "min(cv)", "max(cv, key=kf)", "repr(cv)", "str(cv)",
    "print(cv)", "'%s' % (cv,)", "'{}'.format(cv)", "','.join(map(kf, cv))",
    "''.join(map(str, cv))", "hash(tuple(cv))", "tuple(cv) == tuple(cw)", "cv[K(1)]",
    "cv[K(0):K(2)]", "cv.insert(K(1), 0)", "cv.pop(K(1))", "cv * K(2)", "list(K(1))",
    "cv.extend(K(1))", "cv[:] = K(1)", "del cv[K(0)]", "[x for x in reversed(cv) if kf(x)]",
    "cv.extend(map(kf, cv))", "list(zip(cv, map(kf, cv)))", "dict.fromkeys(cv)", "set(cv)",
    "cv.index(K(1), K(0), K(2))"};
constexpr std::string_view DICT_OPS[] = {
    "cv[K(1)] = 2", "cv.get(K(1))", "K(1) in cv", "cv.pop(K(1), 0)", "cv.setdefault(K(1), 0)",
    "del cv[K(1)]", "cv == cw", "repr(cv)", "str(cv)", "print(cv)", "dict(cv.items())", "dict(cv)",
    "cv.update(cw)", "cw.update(cv)", "list(cv.items()) == list(cw.items())",
    "sorted(cv, key=kf)", "[kf(k) for k in cv]", "json.dumps(cv)", "cv.copy()",
    "K(1) in cv.keys()", "[kf(v) for v in cv.values()]"};
constexpr std::string_view SET_OPS[] = {
    "K(1) in cv", "cv.add(K(1))", "cv.discard(K(1))", "cv.remove(K(1))", "cv == cw",
    "cv <= cw", "cv | cw", "cv & cw", "cv - cw", "cv ^ cw", "cv.issubset(cw)",
    "cv.isdisjoint(cw)", "cv.update(cw)", "cv.intersection_update(cw)",
    "cv.symmetric_difference_update(cw)", "cv.difference_update(cw)", "repr(cv)", "print(cv)",
    "frozenset(cv) == frozenset(cw)", "hash(frozenset(cv))", "sorted(cv, key=kf)",
    "[kf(x) for x in cv]", "set(map(kf, cv))"};
constexpr std::string_view DEQUE_OPS[] = {
    "K(1) in cv", "cv.count(K(1))", "cv.index(K(1))", "cv.remove(K(1))", "cv == cw",
    "repr(cv)", "print(cv)", "sorted(cv, key=kf)", "list(cv) == list(cw)", "cv[K(0)]",
    "cv.rotate(K(1))", "cv.extend(K(1))", "[kf(x) for x in cv]", "list(map(kf, cv))",
    "max(cv, key=kf)", "cv.extend(map(kf, cv))", "collections.deque(K(1), K(2))"};
// Operations that work on any of the four.
constexpr std::string_view ANY_OPS[] = {
    "len(cv)", "bool(cv)", "list(cv)", "next(iter(cv))", "tuple(map(kf, cv))",
    "any(kf(x) for x in cv)"};

// The hooks of K: a method and what it may return. Each body calls mut()
// first (most of the time), so the hook changes the container it is asked
// about.
struct hook_t {
    std::string_view head;
    std::array<std::string_view, 6> results;
};
constexpr hook_t HOOKS[] = {
    {"__eq__(self, o)", {"False", "True", "self.v == getattr(o, 'v', o)", "NotImplemented",
                         "K(0)", "self is o"}},
    {"__ne__(self, o)", {"True", "False", "self.v != getattr(o, 'v', o)", "NotImplemented",
                         "None", "1"}},
    {"__lt__(self, o)", {"self.v < getattr(o, 'v', o)", "True", "False", "NotImplemented",
                         "-self.v < 0", "K(1)"}},
    {"__gt__(self, o)", {"self.v > getattr(o, 'v', o)", "True", "False", "NotImplemented",
                         "0", "[]"}},
    {"__le__(self, o)", {"self.v <= getattr(o, 'v', o)", "True", "False", "NotImplemented",
                         "1", "()"}},
    {"__hash__(self)", {"1", "self.v", "-1", "2**64", "hash(self.v)", "len(cv)"}},
    {"__len__(self)", {"len(cv)", "3", "0", "-1", "2**31", "2**64"}},
    {"__index__(self)", {"1", "0", "-1", "len(cv)", "2**31", "2**32 + 1"}},
    {"__str__(self)", {"'k'", "str(self.v)", "str(cv)", "5", "repr(cw)", "'k' * len(cv)"}},
    {"__repr__(self)", {"'K'", "repr(self.v)", "repr(cv)", "None", "str(cw)", "'K' * 9"}},
    {"__bool__(self)", {"True", "False", "len(cv) > 0", "bool(cw)", "True", "0"}},
    {"__iter__(self)", {"iter(cv)", "iter(list(cv))", "iter(range(3))", "iter(cw)", "iter([])",
                        "iter((K(1), K(2)))"}},
};
constexpr std::string_view KEY_RESULTS[] = {
    "x", "str(x)", "getattr(x, 'v', x)", "-getattr(x, 'v', 0)", "K(getattr(x, 'v', 0))",
    "(1, x)", "len(cv)"};

// Ways a program ends: sys.exit and SystemExit with values that are not a
// small int, and exceptions whose printing fails.
constexpr std::string_view EXIT_VALUES[] = {
    "0",         "1",          "2",        "-1",          "255",        "256",
    "-256",      "2**31 - 1",  "2**31",    "-2**31",      "-2**31 - 1", "2**32",
    "2**32 + 3", "2**63",      "-2**63",   "2**64",       "10**30",     "-(10**30)",
    "None",      "True",       "False",    "'bye'",       "''",         "'\\x00'",
    "1.5",       "-0.0",       "float('nan')", "float('inf')", "(1, 2)", "()",
    "(2**31,)",  "[3]",        "{}",       "b'x'",        "bytearray(2)", "ValueError('x')",
    "SystemExit(3)", "object()", "range(3)", "R()"};
// Bodies of the __str__ and __repr__ of R and of an exception class.
constexpr std::string_view BAD_PRINTS[] = {
    "raise ValueError('no text')", "return 5", "return None", "raise RuntimeError(R())",
    "return str(self)", "return 'x' * 10**6", "sys.exit(3)", "raise KeyError(self)",
    "return self", "raise SystemExit(2**31)", "return 'ok'", "raise StopIteration"};
constexpr std::string_view BAD_BASES[] = {
    "Exception", "ValueError", "KeyError", "OSError", "SystemExit", "StopIteration",
    "BaseException", "RuntimeError", "IndexError", "SyntaxError"};
constexpr std::string_view BAD_ARGS[] = {
    "", "R()", "R(), R()", "1, R()", "'msg'", "2**70", "R(), 'x'", "*[R()] * 3"};

// What a handler does with the exception it caught from bad_end().
constexpr std::string_view CAUGHT_USES[] = {
    "str(err)", "repr(err)", "print(err)", "err.args", "print(repr(err.args))",
    "getattr(err, 'code', None)", "'{}: {!r}'.format(err, err)", "pass"};

// struct formats with counts near the machine word's limits, and sizes,
// widths and lengths given to other calls.
constexpr std::string_view STRUCT_COUNTS[] = {
    "",           "",           "0",          "1",          "2",          "3",
    "7",          "255",        "65536",      "1073741823", "1073741824", "1073741825",
    "2147483647", "2147483648", "4294967295", "4294967296", "4294967297", "536870912",
    "9223372036854775807", "18446744073709551616", "99999999999999999999"};
constexpr std::string_view STRUCT_CODES = "xxcbB?hHiIlLqQefdsspP";
constexpr std::string_view STRUCT_ORDERS[] = {"", "<", ">", "!", "=", "@"};
constexpr std::string_view STRUCT_ITEMS[] = {
    "", "*range(#)", "*[0] * #", "*[2**31] * #", "*[b'ab'] * #", "*[1.5] * #", "1, 2, 3"};
constexpr std::string_view STRUCT_BUFFERS[] = {
    "bytearray(#)", "b'\\0' * #", "bytes(range(#))", "memoryview(bytearray(#))",
    "bytearray(8)", "b''"};
constexpr std::string_view STRUCT_OFFSETS[] = {
    "0", "1", "-1", "-8", "2**31 - 1", "2**31", "2**32", "-2**31 - 1", "2**64", "#"};
constexpr std::string_view SMALL_COUNTS[] = {
    "0", "1", "2", "3", "4", "8", "16", "100", "255", "256", "1000", "4096"};
// '#' becomes a size near a limit, '~' one written as digits (a width or a
// precision inside a format).
constexpr std::string_view SIZE_TEMPLATES[] = {
    "[0] * #",          "'ab' * #",          "b'x' * #",         "bytearray(#)",
    "bytes(#)",         "(1).to_bytes(#, 'little')", "(-1).to_bytes(#, 'big', signed=True)",
    "(#).to_bytes(8, 'big')", "'{:~}'.format(1)", "'{:.~f}'.format(1.5)", "'{:.~}'.format('abc')",
    "'{:>~}'.format('x')", "'%~d' % 7", "'%.~f' % 1.5", "f'{2.5:~.~}'", "'{:,.~f}'.format(1e38)", "'%*d' % (#, 1)", "'%.*f' % (#, 2.5)", "'a'.center(#, '*')",
    "'a'.zfill(#)",     "range(#)[-1]",      "len(range(#))",    "range(0, #, 7)[5]",
    "array.array('b', [1]) * #", "bytearray(b'ab') * #", "collections.deque((1,), #)",
    "[1, 2][#:]",       "'abc'[#]",          "(1, 2) * #",       "memoryview(b'abcd')[#:]",
    "round(1.5, #)",    "'abc'.split('b', #)", "'{0:{1}}'.format(1, #)", "'abc'.find('b', #)",
    "'%s' % ('x' * #,)", "[1, 2, 3][-#]"};
constexpr std::string_view SIZES[] = {
    "0",          "1",          "-1",         "255",         "65536",       "1073741823",
    "1073741824", "2147483647", "2147483648", "-2147483648", "4294967295",  "4294967296",
    "2**31 - 8",  "2**30 + 1",  "2**32 + 1",  "2**63",       "-2**63",      "2**64",
    "10**20",     "536870912"};
constexpr std::string_view DIGIT_SIZES[] = {
    "0", "1", "40", "1000", "65536", "1073741824", "2147483647", "2147483648", "4294967296",
    "18446744073709551617"};

template <size_t N> std::string_view pick(fuzz_rng &rng, const std::array<std::string_view, N> &a) {
    return a[rng.below(N)];
}
template <size_t N> std::string_view pick(fuzz_rng &rng, const std::string_view (&a)[N]) {
    return a[rng.below(N)];
}

struct where_t {
    int depth;       // nesting left
    bool in_fun;     // return is allowed
    bool in_loop;    // break and continue are allowed
    bool in_gen;     // the function is a generator
    bool in_class;   // a class body (methods take self)
};

class program_writer {
public:
    explicit program_writer(uint64_t seed) : rng(seed) {}

    std::string program() {
        out += "import struct, json, collections, io, gc, sys, array\n";
        // Every name starts bound, so that statements get past their lookups.
        for (auto v : VARS) {
            line(0, std::string(v) + " = " + std::string(pick(rng, LITERALS)));
        }
        line(0, "def f(*args, **kw):\n    return args");
        line(0, "g = h = f");
        line(0, "def gen(*args):\n    yield from args");
        line(0, "class C:\n    def __init__(self, *args):\n        self.v = self.w = args");
        line(0, "    def __enter__(self):\n        return self");
        line(0, "    def __exit__(self, *exc):\n        return None");
        line(0, "D = E = C");
        int n = 4 + static_cast<int>(rng.below(12));
        for (int i = 0; i < n; ++i) {
            where_t top{3, false, false, false, false};
            if (rng.chance(85)) {
                line(0, "try:");
                statement(1, top);
                line(0, "except Exception as e:");
                line(1, rng.chance(50) ? "pass" : "str(e)");
            } else {
                statement(0, top);
            }
        }
        if (rng.chance(20)) {
            bad_end(0);
        }
        return out;
    }

private:
    fuzz_rng rng;
    std::string out;

    void line(int indent, std::string_view text) {
        out.append(static_cast<size_t>(indent) * 4, ' ');
        out += text;
        out += '\n';
    }

    std::string var() {
        return std::string(pick(rng, VARS));
    }

    std::string expr(int depth) {
        if (depth <= 0 || rng.chance(25)) {
            return atom();
        }
        switch (rng.below(20)) {
        case 0:
        case 1:
        case 2:
            return "(" + expr(depth - 1) + std::string(pick(rng, BINOPS)) + expr(depth - 1) + ")";
        case 18:
            return struct_call();
        case 19:
            return size_expr();
        case 3:
            return std::string(pick(rng, BUILTINS)) + "(" + expr(depth - 1) + ")";
        case 4:
            return primary(depth - 1) + "." + std::string(pick(rng, METHODS)) + "(" +
                   (rng.chance(50) ? expr(depth - 1) : "") + ")";
        case 5:
            return primary(depth - 1) + "[" + expr(depth - 1) + "]";
        case 6: {
            std::string lo = rng.chance(60) ? expr(depth - 1) : "";
            std::string hi = rng.chance(60) ? expr(depth - 1) : "";
            return primary(depth - 1) + "[" + lo + ":" + hi + (rng.chance(30) ? ":-1" : "") + "]";
        }
        case 7:
            return "[" + expr(depth - 1) + " for " + var() + " in " + iterable(depth - 1) +
                   (rng.chance(40) ? " if " + expr(depth - 1) : "") + "]";
        case 8:
            return "{" + expr(depth - 1) + ": " + expr(depth - 1) + " for " + var() + " in " +
                   iterable(depth - 1) + "}";
        case 9:
            return "(" + expr(depth - 1) + " if " + expr(depth - 1) + " else " + expr(depth - 1) +
                   ")";
        case 10:
            return "(lambda " + var() + "=" + atom() + ": " + expr(depth - 1) + ")(" +
                   (rng.chance(50) ? expr(depth - 1) : "") + ")";
        case 11:
            return std::string(pick(rng, FUNS)) + "(" + args(depth - 1) + ")";
        case 12:
            return std::string(pick(rng, CLASSES)) + "(" + args(depth - 1) + ")." +
                   std::string(pick(rng, ATTRS));
        case 13:
            return std::string(pick(rng, MODULE_CALLS));
        case 16:
        case 17: {
            std::string t(pick(rng, TEMPLATES));
            std::string r;
            for (char ch : t) {
                if (ch == '$') {
                    r += expr(depth - 1);
                } else {
                    r += ch;
                }
            }
            return r;
        }
        case 14:
            return "(not " + expr(depth - 1) + (rng.chance(50) ? " and " : " or ") +
                   expr(depth - 1) + ")";
        default:
            // Only names and literals inside: a quote of the f-string's own
            // kind would end it.
            return "f\"{" + var() + "!r:>8}-{" + atom() + "}\"";
        }
    }

    // An expression that a subscript, call or attribute may follow: a number
    // before "." would read as a float, so anything but a name is bracketed.
    std::string primary(int depth) {
        std::string e = expr(depth);
        bool name = !e.empty() && ((e[0] >= 'a' && e[0] <= 'z') || (e[0] >= 'A' && e[0] <= 'Z')) &&
                    e.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") ==
                        std::string::npos;
        return name ? e : "(" + e + ")";
    }

    std::string atom() {
        switch (rng.below(6)) {
        case 0:
        case 1:
            return var();
        case 2:
            return "[" + std::string(pick(rng, LITERALS)) + ", " + std::string(pick(rng, LITERALS)) +
                   "]";
        case 3:
            return "{" + std::string(pick(rng, LITERALS)) + ": " + var() + "}";
        case 4:
            return "(" + std::string(pick(rng, LITERALS)) + ", " + var() + ")";
        default:
            return std::string(pick(rng, LITERALS));
        }
    }

    std::string iterable(int depth) {
        switch (rng.below(5)) {
        case 0:
            return "range(" + std::to_string(rng.below(12)) + ")";
        case 1:
            return "range(" + expr(depth) + ")";
        case 2:
            return "'" + std::string("hello", rng.below(6)) + "'";
        case 3:
            return "enumerate(" + var() + ")";
        default:
            return expr(depth);
        }
    }

    std::string args(int depth) {
        std::string a;
        int n = static_cast<int>(rng.below(4));
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                a += ", ";
            }
            a += expr(depth);
        }
        if (rng.chance(15)) {
            a += std::string(a.empty() ? "" : ", ") + "*" + var();
        }
        if (rng.chance(15)) {
            a += std::string(a.empty() ? "" : ", ") + std::string(pick(rng, VARS)) + "=" + atom();
        }
        return a;
    }

    void block(int indent, where_t w) {
        int n = 1 + static_cast<int>(rng.below(3));
        for (int i = 0; i < n; ++i) {
            statement(indent, w);
        }
    }

    void statement(int indent, where_t w) {
        where_t inner = w;
        inner.depth = w.depth - 1;
        int choice = static_cast<int>(rng.below(w.depth > 0 ? 29 : 8));
        switch (choice) {
        case 0:
        case 1:
            line(indent, var() + " = " + expr(3));
            return;
        case 2:
            line(indent, var() + " " + std::string(pick(rng, AUGOPS)) + " " + expr(2));
            return;
        case 3:
            line(indent, var() + "[" + expr(1) + "] = " + expr(2));
            return;
        case 4:
            line(indent, expr(3));
            return;
        case 5:
            if (w.in_fun && rng.chance(60)) {
                line(indent, w.in_gen ? "yield " + expr(2) : "return " + expr(2));
            } else if (w.in_loop) {
                line(indent, rng.chance(50) ? "break" : "continue");
            } else {
                line(indent, "del " + var());
            }
            return;
        case 6:
            line(indent, var() + ", *" + var() + " = " + expr(2));
            return;
        case 7:
            line(indent, "assert " + expr(2) + ", " + expr(1));
            return;
        case 8:
        case 9:
            line(indent, "if " + expr(2) + ":");
            block(indent + 1, inner);
            if (rng.chance(40)) {
                line(indent, "elif " + expr(2) + ":");
                block(indent + 1, inner);
            }
            if (rng.chance(40)) {
                line(indent, "else:");
                block(indent + 1, inner);
            }
            return;
        case 10: {
            // A counted loop, so that most loops end by themselves.
            std::string i = "i" + std::to_string(indent);
            line(indent, i + " = 0");
            line(indent, "while " + i + " < " + std::to_string(rng.below(8)) +
                             (rng.chance(30) ? " and " + expr(1) : "") + ":");
            line(indent + 1, i + " += 1");
            inner.in_loop = true;
            block(indent + 1, inner);
            if (rng.chance(20)) {
                line(indent, "else:");
                block(indent + 1, w);
            }
            return;
        }
        case 11:
        case 12:
            line(indent, "for " + var() + " in " + iterable(2) + ":");
            inner.in_loop = true;
            block(indent + 1, inner);
            return;
        case 13:
        case 14: {
            line(indent, "try:");
            block(indent + 1, inner);
            bool handler = rng.chance(80);
            if (handler) {
                line(indent, "except (" + std::string(pick(rng, EXCEPTIONS)) + ", " +
                                 std::string(pick(rng, EXCEPTIONS)) + ") as err:");
                block(indent + 1, inner);
                if (rng.chance(30)) {
                    line(indent, "else:");
                    block(indent + 1, inner);
                }
            }
            if (!handler || rng.chance(30)) {
                line(indent, "finally:");
                block(indent + 1, inner);
            }
            return;
        }
        case 15:
            line(indent, "raise " + std::string(pick(rng, EXCEPTIONS)) + "(" + expr(1) + ")" +
                             (rng.chance(20) ? " from " + var() : ""));
            return;
        case 16:
        case 17:
            function(indent, inner, rng.chance(30));
            return;
        case 18:
            class_def(indent, inner);
            return;
        case 19:
            line(indent, "with " + std::string(pick(rng, CLASSES)) + "() as " + var() + ":");
            block(indent + 1, inner);
            return;
        case 20:
            line(indent, "del " + var() + "[" + expr(1) + (rng.chance(30) ? ":" : "") + "]");
            return;
        case 21:
            line(indent, var() + " = [" + expr(1) + " for " + var() + " in " + iterable(1) +
                             " for " + var() + " in " + iterable(1) + "]");
            return;
        case 22:
            line(indent, var() + " = (" + expr(1) + " for " + var() + " in " + iterable(1) + ")");
            return;
        case 24: {
            // A closure that rebinds its enclosing function's local.
            std::string name(pick(rng, FUNS));
            line(indent, "def " + name + "(*args):");
            line(indent + 1, "v = " + expr(1));
            line(indent + 1, "def inner():");
            line(indent + 2, "nonlocal v");
            line(indent + 2, "v = " + expr(1));
            line(indent + 2, "return v");
            line(indent + 1, "return inner()" + std::string(rng.chance(50) ? " + v" : ""));
            return;
        }
        case 25: {
            // The generator protocol: send, throw and close at any point.
            std::string g = "g" + std::to_string(indent);
            line(indent, g + " = gen(" + args(1) + ")");
            const char *steps[] = {"next(", ".send(", ".throw(ValueError", ".close("};
            int n = 1 + static_cast<int>(rng.below(4));
            for (int i = 0; i < n; ++i) {
                int k = static_cast<int>(rng.below(4));
                std::string arg = k == 1 ? expr(1) : "";
                line(indent, k == 0 ? "next(" + g + ")" : g + steps[k] + arg + ")");
            }
            return;
        }
        case 26:
        case 27:
            mutation_scenario(indent);
            return;
        case 28:
            line(indent, "try:");
            bad_end(indent + 1);
            line(indent, "except BaseException as err:");
            line(indent + 1, std::string(pick(rng, CAUGHT_USES)));
            return;
        default:
            line(indent, "print(" + args(2) + ")");
            return;
        }
    }

    // A program's text with every [mark] in [t] replaced by a pick from
    // [values]; a value with an operator in it is bracketed.
    template <size_t N>
    std::string fill(std::string_view t, char mark, const std::string_view (&values)[N]) {
        std::string r;
        for (char ch : t) {
            if (ch != mark) {
                r += ch;
                continue;
            }
            std::string v(pick(rng, values));
            bool plain = v.find_first_not_of("0123456789", v[0] == '-' ? 1 : 0) == std::string::npos;
            r += plain ? v : "(" + v + ")";
        }
        return r;
    }

    // ---------------------------------------------------------------------
    // Callbacks that change the container being worked on.

    std::string victim_item() {
        static constexpr std::string_view items[] = {"K(i)", "i", "K(i) if i % 2 else i",
                                                     "str(i)", "K(i % 3)"};
        return std::string(pick(rng, items));
    }

    std::string victim_container(victim kind) {
        std::string n(pick(rng, VICTIM_SIZES));
        std::string item = victim_item();
        switch (kind) {
        case victim::list:
            return "[" + item + " for i in range(" + n + ")]";
        case victim::dict:
            return rng.chance(60) ? "{" + item + ": i for i in range(" + n + ")}"
                                  : "{i: " + item + " for i in range(" + n + ")}";
        case victim::set:
            return "{" + item + " for i in range(" + n + ")}";
        default:
            return "collections.deque([" + item + " for i in range(" + n + ")]" +
                   (rng.chance(25) ? ", " + std::string(pick(rng, VICTIM_SIZES)) : "") + ")";
        }
    }

    std::string victim_change(victim kind) {
        std::string_view t;
        switch (kind) {
        case victim::list:
            t = pick(rng, LIST_CHANGES);
            break;
        case victim::dict:
            t = pick(rng, DICT_CHANGES);
            break;
        case victim::set:
            t = pick(rng, SET_CHANGES);
            break;
        default:
            t = pick(rng, DEQUE_CHANGES);
            break;
        }
        std::string target = rng.chance(80) ? "cv" : "cw";
        std::string r;
        for (char ch : fill(t, '#', CHANGE_COUNTS)) {
            if (ch == '@') {
                r += target;
            } else {
                r += ch;
            }
        }
        return r;
    }

    std::string victim_op(victim kind) {
        if (rng.chance(20)) {
            return std::string(pick(rng, ANY_OPS));
        }
        switch (kind) {
        case victim::list:
            return std::string(rng.chance(20) ? pick(rng, SORT_OPS) : pick(rng, LIST_OPS));
        case victim::dict:
            return std::string(pick(rng, DICT_OPS));
        case victim::set:
            return std::string(pick(rng, SET_OPS));
        default:
            return std::string(pick(rng, DEQUE_OPS));
        }
    }

    // K's hooks each change the container (most of the time) and then
    // answer. A class with __eq__ and no __hash__ is unhashable, so a dict
    // or set of them mostly has both.
    void victim_class(int indent, victim kind) {
        line(indent, "class K:");
        line(indent + 1, "def __init__(self, v=0):");
        line(indent + 2, "self.v = v");
        bool keyed = kind == victim::dict || kind == victim::set;
        bool has_eq = false;
        for (const hook_t &hook : HOOKS) {
            std::string_view head = hook.head;
            uint32_t percent = 25;
            if (head.starts_with("__eq__")) {
                percent = 70;
            } else if (head.starts_with("__lt__")) {
                percent = 50;
            } else if (head.starts_with("__hash__")) {
                percent = has_eq && keyed ? 90 : 40;
            }
            if (!rng.chance(percent)) {
                continue;
            }
            has_eq = has_eq || head.starts_with("__eq__");
            line(indent + 1, "def " + std::string(head) + ":");
            if (rng.chance(80)) {
                line(indent + 2, "mut()");
            }
            line(indent + 2, "return " + std::string(hook.results[rng.below(hook.results.size())]));
        }
    }

    // The container, the callbacks and a few operations, each in a try
    // block so that one exception does not skip the rest. mut() is held
    // back while the containers are built, or building them would call it.
    void mutation_scenario(int indent) {
        auto kind = static_cast<victim>(rng.below(4));
        line(indent, "hits = [0]");
        line(indent, "def mut():");
        line(indent + 1, "if hits[0] > 0:");
        line(indent + 2, "hits[0] -= 1");
        int changes = 1 + static_cast<int>(rng.below(2));
        for (int i = 0; i < changes; ++i) {
            line(indent + 2, victim_change(kind));
        }
        victim_class(indent, kind);
        line(indent, "def kf(x):");
        if (rng.chance(85)) {
            line(indent + 1, "mut()");
        }
        line(indent + 1, "return " + std::string(pick(rng, KEY_RESULTS)));
        line(indent, "cv = " + victim_container(kind));
        line(indent, "cw = " + (rng.chance(30) ? std::string("cv") : victim_container(kind)));
        line(indent, "hits[0] = " + std::string(pick(rng, HIT_BUDGETS)));
        int ops = 1 + static_cast<int>(rng.below(4));
        for (int i = 0; i < ops; ++i) {
            bool guarded = rng.chance(90);
            int at = indent;
            if (guarded) {
                line(indent, "try:");
                at = indent + 1;
            }
            if (rng.chance(12)) {
                // Iteration with the container changing under the loop.
                line(at, "for x in cv:");
                line(at + 1, "kf(x)");
            } else {
                line(at, victim_op(kind));
            }
            if (guarded) {
                line(indent, "except Exception:");
                line(indent + 1, "pass");
            }
        }
    }

    // ---------------------------------------------------------------------
    // Ends through SystemExit and exceptions that do not print.

    // R and BadE print badly: their __str__ and __repr__ raise, return what
    // is not a str, or recurse.
    void bad_printers(int indent) {
        line(indent, "class R:");
        line(indent + 1, "def __str__(self):");
        line(indent + 2, std::string(pick(rng, BAD_PRINTS)));
        if (rng.chance(60)) {
            line(indent + 1, "def __repr__(self):");
            line(indent + 2, std::string(pick(rng, BAD_PRINTS)));
        }
        if (rng.chance(20)) {
            line(indent + 1, "def __index__(self):");
            line(indent + 2, "return " + std::string(pick(rng, EXIT_VALUES)));
        }
        line(indent, "class BadE(" + std::string(pick(rng, BAD_BASES)) + "):");
        line(indent + 1, "def __str__(self):");
        line(indent + 2, std::string(pick(rng, BAD_PRINTS)));
        if (rng.chance(40)) {
            line(indent + 1, "def __repr__(self):");
            line(indent + 2, std::string(pick(rng, BAD_PRINTS)));
        }
    }

    // Statements that end the program (or the try block they stand in)
    // through an odd SystemExit or an exception that fails to print.
    void bad_end(int indent) {
        bad_printers(indent);
        std::string value(pick(rng, EXIT_VALUES));
        std::string args(pick(rng, BAD_ARGS));
        switch (rng.below(8)) {
        case 0:
            line(indent, "sys.exit(" + value + ")");
            return;
        case 1:
            line(indent, "raise SystemExit(" + value + ")");
            return;
        case 2:
            line(indent, "raise SystemExit(" + value + ", " + std::string(pick(rng, EXIT_VALUES)) +
                             ")");
            return;
        case 3:
            line(indent, "raise BadE(" + args + ")");
            return;
        case 4:
            line(indent, "raise " + std::string(pick(rng, EXCEPTIONS)) + "(" + args + ")");
            return;
        case 5:
            // A cause or a context that fails to print under one that does.
            line(indent, "try:");
            line(indent + 1, "raise BadE(" + args + ")");
            line(indent, "except BaseException as inner:");
            line(indent + 1, "raise " + std::string(pick(rng, EXCEPTIONS)) + "(R())" +
                                 (rng.chance(50) ? " from inner" : ""));
            return;
        case 6:
            line(indent, "def leave():");
            line(indent + 1, "try:");
            line(indent + 2, "sys.exit(" + value + ")");
            line(indent + 1, "finally:");
            line(indent + 2, rng.chance(50) ? "raise BadE(" + args + ")" : "print(R())");
            line(indent, "leave()");
            return;
        default:
            line(indent, "raise KeyError(R())");
            return;
        }
    }

    // ---------------------------------------------------------------------
    // struct formats with large counts and many items, and sizes near the
    // machine word's limits elsewhere.

    // A format whose sizes add up past 2**32 to [wrapped] bytes: counts the
    // parser takes one by one (each below 2**31), of pad and string codes,
    // so that a pack needs only one value per string.
    std::string wrapping_format(std::string *items, uint32_t wrapped) {
        static constexpr uint32_t bigs[] = {2147483647u, 1073741824u, 1073741825u, 1610612736u,
                                            2147483600u};
        static constexpr std::string_view pads = "xxxsp";
        std::string f;
        uint64_t total = 0;
        int n = 1 + static_cast<int>(rng.below(3));
        for (int i = 0; i < n; ++i) {
            uint32_t count = bigs[rng.below(std::size(bigs))];
            char code = pads[rng.below(static_cast<uint32_t>(pads.size()))];
            f += std::to_string(count) + code;
            total += count;
            if (code != 'x') {
                *items += std::string(items->empty() ? "" : ", ") + "b'ab'";
            }
        }
        // The rest up to 2**32 + [wrapped], in terms the parser accepts.
        uint64_t rest = ((1ull << 32) + wrapped - total % (1ull << 32)) % (1ull << 32);
        while (rest > 0) {
            uint64_t part = rest > 2147483647u ? rest / 2 : rest;
            f += std::to_string(part) + "x";
            rest -= part;
        }
        if (rng.chance(30)) {
            f += "i";
            *items += std::string(items->empty() ? "" : ", ") + "7";
        }
        return f;
    }

    // A format and the values a pack needs ([items], as call arguments) and
    // a buffer size to go with it ([size]).
    std::string struct_format(std::string *items, std::string *size) {
        std::string order(pick(rng, STRUCT_ORDERS));
        *size = std::string(pick(rng, SMALL_COUNTS));
        if (rng.chance(30)) {
            static constexpr uint32_t wraps[] = {0, 1, 4, 7, 100};
            uint32_t wrapped = wraps[rng.below(std::size(wraps))];
            *size = std::to_string(wrapped);
            return "'" + order + wrapping_format(items, wrapped) + "'";
        }
        if (rng.chance(20)) {
            // Many items, as many values as codes.
            std::string n(pick(rng, SMALL_COUNTS));
            static constexpr std::string_view codes = "bBhHiIqQfd?";
            char code = codes[rng.below(static_cast<uint32_t>(codes.size()))];
            *items = rng.chance(50) ? "*range(" + n + ")" : "*[0] * " + n;
            return "'" + order + "' + '" + std::string(1, code) + "' * " + n;
        }
        std::string f = order;
        int n = 1 + static_cast<int>(rng.below(4));
        for (int i = 0; i < n; ++i) {
            f += pick(rng, STRUCT_COUNTS);
            f += STRUCT_CODES[rng.below(static_cast<uint32_t>(STRUCT_CODES.size()))];
        }
        *items = fill(pick(rng, STRUCT_ITEMS), '#', SMALL_COUNTS);
        return "'" + f + "'";
    }

    std::string struct_call() {
        std::string items;
        std::string size;
        std::string f = struct_format(&items, &size);
        std::string more = items.empty() ? "" : ", " + items;
        std::string buffer = rng.chance(50) ? "bytearray(" + size + ")"
                                            : fill(pick(rng, STRUCT_BUFFERS), '#', SMALL_COUNTS);
        std::string offset = fill(pick(rng, STRUCT_OFFSETS), '#', SMALL_COUNTS);
        switch (rng.below(6)) {
        case 0:
            return "struct.calcsize(" + f + ")";
        case 1:
            return "struct.pack(" + f + more + ")";
        case 2:
            return "struct.pack_into(" + f + ", " + buffer + ", " + offset + more + ")";
        case 3:
            return "struct.unpack(" + f + ", " + buffer + ")";
        case 4:
            return "struct.unpack_from(" + f + ", " + buffer + ", " + offset + ")";
        default:
            return "struct.unpack_from(" + f + ", " + buffer + ")";
        }
    }

    std::string size_expr() {
        return fill(fill(pick(rng, SIZE_TEMPLATES), '#', SIZES), '~', DIGIT_SIZES);
    }

    // def with defaults, star and keyword parameters; a generator yields.
    void function(int indent, where_t w, bool generator) {
        std::string name = generator ? "gen" : std::string(pick(rng, FUNS));
        std::string params = w.in_class ? "self" : "";
        int n = static_cast<int>(rng.below(3));
        for (int i = 0; i < n; ++i) {
            params += std::string(params.empty() ? "" : ", ") + "p" + std::to_string(i);
        }
        if (rng.chance(40)) {
            params += std::string(params.empty() ? "" : ", ") + "q=" + atom();
        }
        if (rng.chance(25)) {
            params += std::string(params.empty() ? "" : ", ") + "*rest";
        }
        if (rng.chance(20)) {
            params += std::string(params.empty() ? "" : ", ") + "**kw";
        }
        line(indent, "def " + name + "(" + params + "):");
        where_t body{w.depth, true, false, generator, false};
        if (rng.chance(20)) {
            line(indent + 1, "global " + var()); // before any use, or it is a syntax error
        }
        if (generator) {
            line(indent + 1, rng.chance(50) ? "yield from " + iterable(1) : "yield " + expr(1));
        }
        block(indent + 1, body);
        if (!generator && rng.chance(60)) {
            line(indent + 1, "return " + expr(2));
        }
    }

    // A class with a constructor, methods, a context manager's pair and an
    // operator, so that instances work in with blocks and expressions.
    void class_def(int indent, where_t w) {
        std::string name(pick(rng, CLASSES));
        std::string base = rng.chance(40) ? std::string(pick(rng, CLASSES)) : "";
        if (rng.chance(15)) {
            base = std::string(pick(rng, EXCEPTIONS));
        } else if (rng.chance(10)) {
            base = rng.chance(50) ? "list" : "dict";
        }
        line(indent, "class " + name + (base.empty() ? "" : "(" + base + ")") + ":");
        line(indent + 1, std::string(pick(rng, ATTRS)) + " = " + atom());
        where_t body{w.depth, false, false, false, true};
        line(indent + 1, "def __init__(self, *args):");
        line(indent + 2, "self." + std::string(pick(rng, ATTRS)) + " = args");
        if (rng.chance(40)) {
            line(indent + 2, "super().__init__()");
        }
        line(indent + 1, "def __enter__(self):");
        line(indent + 2, "return " + (rng.chance(70) ? std::string("self") : expr(1)));
        line(indent + 1, "def __exit__(self, *exc):");
        line(indent + 2, "return " + std::string(rng.chance(50) ? "True" : "None"));
        if (rng.chance(50)) {
            line(indent + 1, "def __add__(self, other):");
            line(indent + 2, "return " + expr(1));
        }
        if (rng.chance(30)) {
            line(indent + 1, "def __iter__(self):");
            line(indent + 2, "return iter(" + atom() + ")");
        }
        if (rng.chance(30)) {
            line(indent + 1, "@property");
            line(indent + 1, "def prop(self):");
            line(indent + 2, "return " + expr(1));
        }
        if (w.depth > 0 && rng.chance(60)) {
            function(indent + 1, body, false);
        }
    }
};

} // namespace

std::string fuzz_generate_program(uint64_t seed) {
    return program_writer(seed).program();
}
