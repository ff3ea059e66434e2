try:
    def m():
     if []>0:()
    try:(())
    except :s
except :()
try:
    def h(p,q=[],*):
        try:
         class R:
                def _():()
                try:s
                finally:r
        except:()
    class R:
     def __str__():()
    raise KeyError(R())
except :''.t()