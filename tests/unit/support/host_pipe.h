// The host's end of the simulated console when it runs over pipes: what the
// host types in and what it receives back.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

inline void host_send(int fd, const std::string &bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What the host receives on [fd] within a second of silence, up to [n] bytes.
inline std::string host_receive(int fd, size_t n) {
    std::string got;
    while (got.size() < n) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) {
            break;
        }
        char buf[4096];
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}
