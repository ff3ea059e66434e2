// Process entry of the simulated board (being written).
#include "supervisor/shared/main.h"

int zephyr_app_main();

int main() {
    return zephyr_app_main();
}
