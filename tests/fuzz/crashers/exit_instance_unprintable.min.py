import struct,json,collections,sys,array
def f():
    
 def _():s
try:
    try:
        try:
         if(()[e,'']):(([]if s else{2*y})if[{0*c}or a in ()]else(y if{2:t}else[1]))
        except()as e:
            try:((()).g(('',),s(0,)))
            except()as r:
             def _(f):f=v
            def f():e
            try:(())
            except :s
    except()as e:s
    for a in'':
        def h():().e()
        try:()
        except()as r:
            try:((z if 0 else[])==())
            finally:e
except Exception as e:pass
class R:
 def __str__():()
sys.exit(R())