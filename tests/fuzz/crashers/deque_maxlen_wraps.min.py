import struct,json,collections,sys,array
z=0
def n():f
try:(())
except n as e:s
try:(2>[({2*b}is())or t in''])
except Exception as e:str()
try:
    try:a
    except()as r:
        try:()
        except :s
except Exception as e:
    str()
    try:
        try:('')
        except :raise ()from i
    except n as e:s
try:
    try:
        def f():x
        def i():v
        raise ValueError([])
    except(AttributeError,ValueError)as e:z=collections.deque((1,),1073741823)
except E as e:p