try:
        try:({(({}))([])[()]or b in""})[[{2:s}or a in'']((0,)({}|s))]
        except()as e:
            class K:
             def _(f):()
            deff():()
            try:()
            except :s
except Exception as e:
    def _():
        try:
         def i():u
        finally:(''(())),t[():{'':x}]
    try:
     def g():()+v
    except()as r:s
    hits=[0]
    def mut():
     if hits[0]>0:cv.popitem()
    class K:
        def __init__(self,v):self.v=v
        def __eq__(f,o):
            mut()
            return True
        def __hash__(self):
            mut()
            return hash(self.v)
    def f():()
    cv={str(i):i for i in range(2)}
    hits[0]=4
    try:cv.pop(K(1),)
    except :s
    try:cv.pop(K(1),)
    except :s
def n():r