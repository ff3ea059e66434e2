class C:
 def _():e
try:
 def f():
        try:6
        except B as r:()
except:()
try:
    hits=[0]
    def mut():
     if hits[0]>0:
            hits[0]-=1
            cv.update(range(5))
            cv.clear()
    class K:
        def __init__(f,v=0):v
        def __eq__(f,o):mut()
        def __hash__(f):return 1
    def kf(x):mut()
    cv={K()or i in ()}
    hits[0]=5
    try:w
    except Exception:pass
    tuple(map(kf,cv))
except E as e:()