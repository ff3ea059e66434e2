def show(l,f):
    try:f()
    except n as e:()._
ints=[0,]
int_specs=['5''6''' '','']
for spec in int_specs:
 for v in ints:(''+spec+''+repr(v),lambda:(''))
texts=['\u20ac']
for spec in['4294967296','5''6''' '']:
 for t in texts:show(''+(t),lambda:('{:'+spec+'}').format(t))