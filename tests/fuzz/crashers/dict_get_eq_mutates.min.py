try:
    try:().i
    finally:
     defg(p['']):('')
except Exception as e:()
try:
    try:((''()),{},)
    except()as e:
     fora in ():([1,'',])
except Exception as e:
    hits=[0]
    def mut():
        if hits[0]>0:s[0]=(()or i in ())
        cv.clear()
    class K:
        def __init__(f,v):l=v
        def __eq__(f,o):mut()
        def __hash__(f):return 1
    deff():(1,)
    cv={i:i for i in range(2)}
    h=5
    try:cv.setdefault(K(1),)
    except :k