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

template <size_t N> std::string_view pick(fuzz_rng &rng, const std::array<std::string_view, N> &a) {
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
        switch (rng.below(18)) {
        case 0:
        case 1:
        case 2:
            return "(" + expr(depth - 1) + std::string(pick(rng, BINOPS)) + expr(depth - 1) + ")";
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
        int choice = static_cast<int>(rng.below(w.depth > 0 ? 26 : 8));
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
        default:
            line(indent, "print(" + args(2) + ")");
            return;
        }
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
