# help(): the welcome text, the table of built-in modules in columns, and
# the attributes of a class.
help()
help("modules")
class K:
    a = 1
help(K)
