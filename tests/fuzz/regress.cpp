// Replays fuzzing inputs through the fuzz target without coverage: every
// file of the given folders (the kept crashers) and a run of generated
// programs from a fixed seed. A crash or sanitizer report ends the process
// with the name of the input on stderr; a generated program that does not
// compile is a failure too, since the generator writes only valid Python.
//
//   fuzz_regress [--generated N] [--seed S] [--timeout SECONDS] PATH...
//   fuzz_regress --dump SEED     prints the generated program of SEED
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/generator.h"
#include "tests/fuzz/target.h"

namespace {

// The input being run, named in the message of a hang.
char current_name[512];

void on_alarm(int) {
    static const char msg[] = "fuzz_regress: time limit passed on ";
    ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
    ignored = write(STDERR_FILENO, current_name, strlen(current_name));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(3);
}

fuzz_outcome run(const std::string &name, const std::string &bytes, unsigned timeout) {
    snprintf(current_name, sizeof current_name, "%s", name.c_str());
    alarm(timeout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    alarm(0);
    return fuzz_last_outcome();
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path &path) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
        for (const auto &e : std::filesystem::recursive_directory_iterator(path)) {
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') {
                files.push_back(e.path());
            }
        }
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(path);
    }
    return files;
}

} // namespace

int main(int argc, char **argv) {
    unsigned generated = 0;
    uint64_t seed = 1;
    unsigned timeout = 20;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--generated" && i + 1 < argc) {
            generated = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--dump" && i + 1 < argc) {
            fputs(fuzz_generate_program(strtoull(argv[++i], nullptr, 10)).c_str(), stdout);
            return 0;
        } else if (arg == "--timeout" && i + 1 < argc) {
            timeout = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        } else {
            paths.push_back(arg);
        }
    }
    signal(SIGALRM, on_alarm);

    unsigned passed = 0;
    unsigned failed = 0;
    for (const auto &path : paths) {
        if (!std::filesystem::exists(path)) {
            fprintf(stderr, "fuzz_regress: no such input %s\n", path.c_str());
            return 2;
        }
        for (const auto &file : files_under(path)) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            fprintf(stderr, "replay %s\n", file.c_str());
            run(file.string(), bytes.str(), timeout);
            passed++;
        }
    }
    for (unsigned i = 0; i < generated; ++i) {
        std::string name = "generated program " + std::to_string(seed + i);
        if (run(name, fuzz_generate_program(seed + i), timeout) == fuzz_outcome::syntax_error) {
            fprintf(stderr, "fuzz_regress: %s does not compile:\n%s\n", name.c_str(),
                    fuzz_generate_program(seed + i).c_str());
            failed++;
        } else {
            passed++;
        }
    }
    printf("%u passed, %u failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
