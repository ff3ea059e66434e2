# The usb_cdc module of this firmware, in a run from the host (USB comes up
# with the default functions: the console, no data port): the module's
# names in order, the Serial class's members, and the argument checks of
# enable and disable, whose booleans are keyword-only.
import usb_cdc


def attempt(f, *args, **kwargs):
    try:
        return f(*args, **kwargs)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)


print(list(usb_cdc.__dict__))
print(usb_cdc.__name__, usb_cdc.Serial, usb_cdc.console, usb_cdc.data)
print(sorted(m for m in dir(usb_cdc.Serial) if not m.startswith("_")))
print(attempt(usb_cdc.Serial))

calls = [
    ((), {}),
    ((), {"console": False}),
    ((), {"console": True, "data": True}),
    ((), {"data": 1}),
    ((True,), {}),
    ((False, True), {}),
    ((), {"console": True, "cdc": True}),
    ((), {"Console": False}),
]
for args, kwargs in calls:
    print("enable", args, sorted(kwargs.items()), attempt(usb_cdc.enable, *args, **kwargs))
print("disable", attempt(usb_cdc.disable))
print("disable", attempt(usb_cdc.disable, True))
print("disable", attempt(usb_cdc.disable, console=True))
# The flags only take effect at the next bring-up.
print(usb_cdc.console, usb_cdc.data)
print(attempt(setattr, usb_cdc, "console", 1))
