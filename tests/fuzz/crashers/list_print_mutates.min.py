lst=1
def f():returng=h=f
():f
try:(lambda b=():(())):{}
except :
    ()
    def g():
        try:()
        except :()
try:(({0:c},).a or y())
except Exception as e:
    str()
    try:
        if():
         if0((((2*1)))).t()
        else:
            defn(q(2,)):((e if{1:t}else y))
            hits=[0]
            def mut():
             if hits[0]>0:
                    hits[0]-=1
                    cv.sort()
                    cv.insert(0,K())
            class K:
                def __init__(self,v=0):self.v=v
                def _():e
                def __lt__(f,o):mut()
            def kf(x):mut()
            cv=[i for i in range(2)]
            hits[0]=5
            try:(cv)
            except :s
            try:
             for x in cv:kf(x)
            except Exception:'{}'.format(cv)
        def g():[]
        defr():v
    except()as e:
     if ('' ''*2):
            try:
                classR()
                class E():
                 def _():()
            except :s