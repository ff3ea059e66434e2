import struct,json,collections,sys,array
def f():t
class C:():e
try:
 def _():e
except e:
            try:
             class R:
              def _():return''
            except :()
except E as e:s
try:x=[(b/{'':t})for s in struct.pack('1610612736x2147483647x536870920x')or ['',]]
except :
    def m():1
    try:v
    except :s
for y in c:
            try:
             class E():():t
            except:(())
def f():
 def r():
                
  def _():()