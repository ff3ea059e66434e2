class C:
 def _():e
try:
    h=[]
    def mut():cw.append(())
    class K:
     def __init__(f,v):l=v
    def _():()
    def kf(x):
        mut()
        return-getattr(x,'',0)
    cv=[()for i in range(5)]
    cw=cv
    try:cv.sort(key=kf,reverse=True)
    except:s
except:
        try:n(t='')
        except()as r:[(()!=7)]
try:
    t[('',(),)or t in''or b in ()]
    def n(p=(7,)):
        def m():
         if []>0:s
        try:(v)
        except :s
except :()