# The supervisor module of this firmware, in a run from the host: RunReason
# members, the Runtime properties and their checks, the next-code request's
# argument checks, settings lookups without a settings file, ticks_ms just
# after start-up, and the status bar's title sequences.
import supervisor
import time


def attempt(f, *args, **kwargs):
    try:
        return f(*args, **kwargs)
    except Exception as e:
        return '%s: %s' % (type(e).__name__, e)


def store(obj, name, value):
    setattr(obj, name, value)


R = supervisor.RunReason
print(R.STARTUP, R.AUTO_RELOAD, R.SUPERVISOR_RELOAD, R.REPL_RELOAD, R)
print(R.STARTUP == R.STARTUP, R.STARTUP == R.AUTO_RELOAD, supervisor.SafeModeReason)

r = supervisor.runtime
print(type(r), r.run_reason, r.usb_connected, r.ble_workflow, r.display, r.rgb_status_brightness)
print(attempt(lambda: r.safe_mode_reason))
print(attempt(store, r, 'ble_workflow', True))
print(attempt(store, r, 'usb_connected', True))
print(attempt(store, r, 'run_reason', R.STARTUP))
for level in (0, 255, 256, -1, 'x'):
    print(level, attempt(store, r, 'rgb_status_brightness', level), r.rgb_status_brightness)
print(attempt(store, r, 'display', None), r.display)
print(attempt(store, r, 'display', 3))
was = r.autoreload
r.autoreload = False
print(r.autoreload)
r.autoreload = True
print(r.autoreload, was)

# The next-code request: the file and the folder must exist.
n = supervisor.set_next_code_file
print(attempt(n, 'supervisor_fw.py'), attempt(n, None), attempt(n, None, reload_on_error=True))
print(attempt(n, 'no_such_file.py'))
print(attempt(n, 3))
print(attempt(n, 'supervisor_fw.py', working_directory=b'/'))
print(attempt(n, 'supervisor_fw.py', working_directory='/no_such_folder'))
print(attempt(n, 'supervisor_fw.py', working_directory='supervisor_fw.py'))
print(attempt(n, 'supervisor_fw.py', working_directory='/', sticky_on_reload=True))
print(attempt(n, 'supervisor_fw.py', '/'))
print(attempt(n, 'supervisor_fw.py', sticky=True))
print(attempt(n))
n(None)

print(supervisor.get_previous_traceback())
print(supervisor.get_setting('CORVY_NO_SUCH_KEY'), supervisor.get_setting('CORVY_NO_SUCH_KEY', 5))
print(attempt(supervisor.get_setting, 3))
print(attempt(supervisor.set_usb_identification, 'maker', product='thing'))
print(attempt(supervisor.reset_terminal, 320, 240), attempt(supervisor.reset_terminal, 0, 65535))
print(attempt(supervisor.reset_terminal, 65536, 240))
print(attempt(supervisor.reset_terminal, 320, -1))
print(attempt(supervisor.reset_terminal, 'a', 1))

# A run from the host starts with the board: ticks_ms begins 65536 ms
# before its first wrap at 2**29, and counts milliseconds.
t = supervisor.ticks_ms()
print(536805376 <= t < 536805376 + 30000)
time.sleep(0.02)
print(supervisor.ticks_ms() - t >= 20)

# The status line goes to the console as a terminal title; switching the
# console off clears the title first and sends no more.
s = supervisor.status_bar
print(s.console, s.display)
s.console = True
print()
s.console = False
print(s.console)
s.display = False
print(s.display)
s.console = True
print(s.console)
