class C:
 def _():e
try:({7:b}^(()))
except Exception as e:
    pass
    try:
     class R:():6
    except :
        
     if (()):0
    ():(())[{1:t}]
    ():t
raise SystemExit(2**31)