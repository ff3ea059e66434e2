# microcontroller on this board: the module's table, the processor's fixed
# readings, the enumerations, on_next_reset's checks, delays and nested
# interrupt disabling from Python.
import microcontroller
from microcontroller import ResetReason, RunMode


def check(f):
    try:
        r = f()
        print("ok", r)
    except Exception as e:
        print(type(e).__name__, e)


print(list(microcontroller.__dict__))
print(list(ResetReason.__dict__))
print(list(RunMode.__dict__))
print(RunMode.UF2, RunMode.BOOTLOADER, ResetReason.RESCUE_DEBUG)

cpu = microcontroller.cpu
print(type(cpu) is microcontroller.Processor)
print(cpu.frequency, cpu.temperature, cpu.voltage, cpu.reset_reason)
uid = cpu.uid
print(type(uid).__name__, len(uid), uid == cpu.uid, uid is cpu.uid)
print(microcontroller.nvm, microcontroller.watchdog)


def set_frequency():
    cpu.frequency = 1


check(set_frequency)

check(lambda: microcontroller.on_next_reset(5))
check(lambda: microcontroller.on_next_reset("NORMAL"))
check(lambda: microcontroller.on_next_reset(RunMode.NORMAL))
check(lambda: microcontroller.on_next_reset(RunMode.UF2))
check(lambda: microcontroller.delay_us(10))
check(lambda: microcontroller.delay_us(1.5))

microcontroller.disable_interrupts()
microcontroller.disable_interrupts()
x = sum(range(10))
microcontroller.enable_interrupts()
microcontroller.enable_interrupts()
print(x)
