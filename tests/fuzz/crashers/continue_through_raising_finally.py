t=5
try:()
except Exception as e:str()
for x in'h':
    def g():
     def i():u
    if x:
        try:continue
        finally:t[g(x=['',1e0])]={'':x}
