try:
 def _():
            
  def h():
                ():1
                try:[()()]
                except :s
except :s
def n():
        ([(),'']or{})
        defr():()
        def t():
         []>0:()
        try:(k or x in v)
        except :s
try:
    class R:
     def __str__():('')
    raise SystemExit(R(),float('inf'))
except Exception as e:
    def f():
            def t():
             if0()
            try:()in v
            except()as r:
                try:t={'':t}
                finally:(([[]]in()[b]))