def n():
 class C:
  def _():s
try:
    s=[]
    def mut():cw.clear()
    class K:
        def __init__(f,v):v=v
        def __eq__(f,o):
            mut()
            return True
    cv=[str()for i in range(2)]
    cw=cv
    try:cv.remove(K(1))
    except:s
except:
    ()
    with ():
     for t in'':(lambda:[]*1)