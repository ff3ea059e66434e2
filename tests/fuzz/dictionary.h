// Tokens for the fuzzing engine's token mutations: the keywords, operators,
// brackets and literal forms of the language, and names of the built-ins and
// their methods, so that a mutation is often still a program.
#pragma once

#include <string_view>

constexpr std::string_view FUZZ_DICTIONARY[] = {
    // keywords
    "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if",
    "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try",
    "while", "with", "yield",
    // operators and delimiters
    "+", "-", "*", "**", "/", "//", "%", "@", "<<", ">>", "&", "|", "^", "~", ":=", "<", ">",
    "<=", ">=", "==", "!=", "(", ")", "[", "]", "{", "}", ",", ":", ".", ";", "=", "->", "+=",
    "-=", "*=", "/=", "//=", "%=", "**=", "&=", "|=", "^=", ">>=", "<<=", "...", "\\\n",
    // literal forms and layout
    "'", "\"", "'''", "\"\"\"", "f'", "b'", "r'", "rb'", "0x", "0o", "0b", "1e", "1j", ".5",
    "_", "\n", "\n    ", "    ", "\t", "#", "{}", "{!r}", "{:>10}", "%d", "%s", "\\x00",
    "\\u1234", "\\N", "2**31", "-2**63", "10**40",
    // names
    "self", "super()", "__init__", "__iter__", "__next__", "__enter__", "__exit__", "print",
    "len", "range", "isinstance", "getattr", "str", "int", "list", "dict", "object", "type"};
