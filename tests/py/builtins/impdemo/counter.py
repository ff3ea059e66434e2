# State shared by the modules of the package.
failing_runs = 0
base = 10
