class R:
    def __str__(self):
        raise ValueError('no text')
raise KeyError(R())
