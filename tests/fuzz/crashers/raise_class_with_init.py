class C(Exception):
    def __init__(self):
        pass
raise C
