// The RTOS application entry: the kernel calls it on its main thread.
#include "supervisor/shared/main.h"

int main() {
    return corvane_main();
}
