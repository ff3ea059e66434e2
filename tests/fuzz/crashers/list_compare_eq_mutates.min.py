class C:
    def _():s
    def _():f
def _():D=C
try:t
except Exception as e:
        s=[]
        def mut():cv.pop()
        class K:
            def __init__(self,v):self.v=v
            def __eq__(self,o):
                mut()
                return self.v==getattr(o,'',o)
        def f():((x,''))
        cv=[K(i)if 2 else i for i in range(4)]
        cw=cv
        cv<cw
(x)
try:()
except :
    class D:(([]==()))
    try:
        while 5:''.t('')
        else:
            try:""
            except()as e:
                try:[(((2),))][0]
                finally:(())
        try:[(()or{1:n})]
        finally:assert[t for t in ({})if b],""
    finally:{0(([]))or c((([])))}