// The simulated board's random source: the host kernel's, which is what a
// real chip's hardware generator stands for.
#include <zephyr/random/random.h>

#include <sys/random.h>

#include <cerrno>

int sys_csrand_get(void *dst, size_t len) {
    auto *p = static_cast<uint8_t *>(dst);
    while (len > 0) {
        ssize_t got = getrandom(p, len, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        p += got;
        len -= static_cast<size_t>(got);
    }
    return 0;
}
