b=1
class C:
    def_():s
    def __enter__(self):return self
    def __exit__():e
D=E=C
try:
 while 2:a=(((''),[[]for t in (())if{0:c}]({})[b])).s
except Exception as e:
    str()
    def g(q):
     defn():s
    def f(q=[]):
            try:5
            except :()
try:
 with D()as l:
        try:
            hits=[0]
            ():()
            class K:
             def _(v):e
            def _():()
            deff():()
            c={}
            try:()
            except :
                
                try:
                    class R:
                     def_():f
                    try:()
                    except :raise (())from r
                except :s
        except()as e:(())
except Exception as e:
    def mut():
        if hits[0]>0:hits[0]=cv.clear()
        c.update({():i for i in range(3)})
    class K:
        def __init__(f,v=0):e=v
        def _():e
        def __repr__(f):mut()
    cv={K()if i%2 else i:i for i in range(2)}
    hits[0]=5
    try:str(cv)
    except :s