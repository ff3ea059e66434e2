import struct,json,collections,sys,array
def f():s
class C:
    ():s
    ():t
    def_():r
try:
        try:
            def m():
             if h:s[0]=1
            try:()
            except :s
        finally:({'':x}(().r((0,))))
except Exception as e:
    str()
    for b in'l':
     if struct.unpack('2147483600x2147483647x56x',bytearray(7)):(()),('',{(2):c},)