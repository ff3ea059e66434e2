// A fresh, empty file under the test's temporary folder, named from [stem];
// the test removes it when done.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

inline std::string temp_path(const char *stem) {
    std::string path = ::testing::TempDir() + stem + "-XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    close(fd);
    return path;
}
