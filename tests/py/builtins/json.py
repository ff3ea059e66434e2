# Shadows the json module for import_files.py: a file beside the program
# takes precedence over an extensible built-in module.
shadowed = True
