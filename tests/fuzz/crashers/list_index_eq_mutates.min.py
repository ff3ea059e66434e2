import struct,json,collections,sys,array
z=None
def f():
 class C:
  def _():e
try:([()]).h()
except Exception as e:pass
try:
    try:([](c if[]else['',]),)
    except()as r:
     with ():('')
    def f():()
except Exception:
    i1=0
    while 1<6 and{():{}for n in range(0)}:[(()).r()]("">('','',))
    try:
        for a in range():([''()or z()]*(''*1))
        try:
         class R:
                def_()()
                try:(())
                finally:()
        except :()
    except(TypeError,IndexError)as e:
            def mut():cv.pop()
            class K:
                def __init__(f,v=0):v
                def __eq__(f,o):mut()
            ():()
            cv=[()for i in range(4)]
            try:cv.index(K())
            except :s
    except()as e:
        try:(t or a in ((())))
        finally:(r or c in ())
def _():f