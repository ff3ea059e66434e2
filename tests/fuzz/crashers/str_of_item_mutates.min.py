def f():
 def_():e
try:
    def t():
     if[]>0:s[0]=1
    try:((()))
    except :s
except:s[0]=1
try:
    try:
            str('')
            try:
             def _():return''
            except:()
    except()as e:
            try:((({0:t}(2,),'')([]()))((''or '')if('')else[]))
            finally:a=n
except :s
try:
    h=[]
    def mut():cv.pop()
    class K:
        def __init__(f,v=0):e=v
        def _():()
        def __str__(f):str(cv)
        def __repr__(f):mut()
    def kf(x):
        mut()
        return str(x)
    cv=[K()if i%2 else i for i in range(12)]
    try:cv.sort(key=kf,reverse=True)
    except :s
except E as e:()