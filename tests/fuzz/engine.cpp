// A small coverage-guided fuzzing engine for the 32-bit firmware.
//
// The firmware is compiled with GCC's -fsanitize-coverage=trace-pc, which
// calls __sanitizer_cov_trace_pc at every basic block; this file (compiled
// without it) hashes the caller's address and the previous block's into an
// edge slot of a 64 KiB map and counts hits there. After each run the counts
// are folded into buckets (1, 2, 3, 4-7, ... 128+); an input that sets a
// bucket bit never seen before joins the corpus. The map of seen bits lives
// in shared memory, so the jobs (forked workers) learn from each other; new
// corpus entries are files in the corpus folder, which each job rereads now
// and then.
//
// A worker that crashes (a sanitizer report, an abort) or passes the time
// limit of one input first writes that input to the artifacts folder, then
// dies; the supervising process starts a new worker in its place until the
// total time is over, and no worker runs an input with an artifact again.
// A run that is merely slow (big numbers, long loops within the jump
// budget) is interrupted first, as the interrupt character would: only code
// that does not reach a jump for the rest of the time limit is a hang.
//
//   kuvio_fuzz [-time=S] [-jobs=N] [-timeout=S] [-soft_ms=MS] [-max_len=N] [-seed=N]
//              [-gen=PERCENT] -corpus=DIR -artifacts=DIR [SEED_DIR...]
//   kuvio_fuzz -replay FILE...           run inputs once each
//   kuvio_fuzz -minimize FILE -out=FILE  shrink a crashing input
//   kuvio_fuzz -coverage DIR...          blocks reached by a corpus
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "py/runtime.h"
#include "tests/fuzz/dictionary.h"
#include "tests/fuzz/generator.h"
#include "tests/fuzz/target.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MAP_SIZE = 1 << 16;

// Counts of the run in progress, indexed by edge slot.
uint8_t edge_counts[MAP_SIZE];
// Only the interpreter's thread runs firmware code in the target.
uint32_t prev_block;
// With -coverage: every block address reached is recorded.
bool record_blocks = false;
std::unordered_set<uintptr_t> *blocks_reached;

// Shared by all jobs of one session.
struct shared_state {
    uint8_t seen[MAP_SIZE]; // bucket bits seen per edge slot
    std::atomic<uint64_t> execs;
    std::atomic<uint32_t> corpus_added;
    std::atomic<uint32_t> crashes;
    std::atomic<uint32_t> hangs;
    std::atomic<bool> warm; // the corpus has been replayed into seen[]
};
shared_state *shared;

__attribute__((always_inline)) inline uint32_t hash_pc(uintptr_t pc) {
    uint32_t h = static_cast<uint32_t>(pc);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    return h & (MAP_SIZE - 1);
}

} // namespace

// Runs at every basic block of the firmware: the sanitizers' checks of its
// few memory accesses would cost more than the rest of the run.
extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
    uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    uint32_t cur = hash_pc(pc);
    edge_counts[cur ^ prev_block]++;
    prev_block = cur >> 1;
    if (record_blocks) {
        blocks_reached->insert(pc);
    }
}

namespace {

// ---------------------------------------------------------------------------
// Options.

struct options {
    unsigned total_seconds = 60;
    unsigned jobs = 1;
    unsigned timeout = 5;
    size_t max_len = 4096;
    uint64_t seed = 0;
    unsigned gen_percent = 10;
    std::string corpus_dir;
    std::string artifacts_dir = ".";
    std::vector<std::string> seed_dirs;
};

// ---------------------------------------------------------------------------
// The input being run, for the death and alarm handlers.

const std::string *current_input;
char artifacts_prefix[1024];

uint64_t fnv1a(const std::string &s) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : s) {
        h = (h ^ c) * 0x100000001B3ull;
    }
    return h;
}

// Writes the current input as [kind]-<hash> in the artifacts folder (when
// fuzzing), with calls that are safe in a signal handler.
void write_artifact(const char *kind) {
    if (current_input == nullptr || artifacts_prefix[0] == '\0') {
        return;
    }
    char path[1200];
    uint64_t h = fnv1a(*current_input);
    char hex[17];
    for (int i = 15; i >= 0; --i) {
        hex[i] = "0123456789abcdef"[h & 15];
        h >>= 4;
    }
    hex[16] = '\0';
    size_t n = strlen(artifacts_prefix);
    memcpy(path, artifacts_prefix, n);
    path[n] = '\0';
    strcat(path, kind);
    strcat(path, "-");
    strcat(path, hex);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, current_input->data(), current_input->size());
        (void)ignored;
        close(fd);
        static const char msg[] = "\nkuvio_fuzz: input written to ";
        ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
        ignored = write(STDERR_FILENO, path, strlen(path));
        ignored = write(STDERR_FILENO, "\n", 1);
    }
}

void on_death() {
    write_artifact("crash");
    if (shared != nullptr) {
        shared->crashes++;
    }
}

// The first alarm of a run is the soft limit, the second the hard one.
volatile sig_atomic_t soft_limit_passed;
unsigned hard_after_soft_ms;

void set_timer_ms(unsigned ms) {
    itimerval t{};
    t.it_value.tv_sec = ms / 1000;
    t.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &t, nullptr);
}

void on_alarm(int) {
    if (!soft_limit_passed && hard_after_soft_ms != 0) {
        soft_limit_passed = 1;
        ku_sched_keyboard_interrupt();
        set_timer_ms(hard_after_soft_ms);
        return;
    }
    static const char msg[] = "\nkuvio_fuzz: time limit of one input passed\n";
    ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    write_artifact("hang");
    if (shared != nullptr) {
        shared->hangs++;
    }
    _exit(75);
}

unsigned soft_ms = 1000;

// One run; true when it reached a bucket bit never seen before.
bool run_one(const std::string &input, unsigned timeout) {
    memset(edge_counts, 0, sizeof edge_counts);
    prev_block = 0;
    current_input = &input;
    unsigned hard_ms = timeout * 1000;
    soft_limit_passed = 0;
    hard_after_soft_ms = soft_ms < hard_ms ? hard_ms - soft_ms : 0;
    set_timer_ms(soft_ms < hard_ms ? soft_ms : hard_ms);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
    set_timer_ms(0);
    current_input = nullptr;
    if (shared == nullptr) {
        return false;
    }
    shared->execs++;

    bool fresh = false;
    const auto *words = reinterpret_cast<const uint64_t *>(edge_counts);
    for (size_t w = 0; w < MAP_SIZE / 8; ++w) {
        if (words[w] == 0) {
            continue;
        }
        for (size_t i = w * 8; i < w * 8 + 8; ++i) {
            uint8_t c = edge_counts[i];
            if (c == 0) {
                continue;
            }
            uint8_t bucket = c == 1 ? 1 : c == 2 ? 2 : c == 3 ? 4 : c < 8 ? 8 : c < 16 ? 16
                             : c < 32 ? 32 : c < 128 ? 64 : 128;
            if ((shared->seen[i] & bucket) == 0) {
                shared->seen[i] |= bucket;
                fresh = true;
            }
        }
    }
    return fresh;
}

size_t edges_seen() {
    size_t n = 0;
    for (uint8_t b : shared->seen) {
        n += b != 0;
    }
    return n;
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string hex_name(const std::string &bytes) {
    char name[20];
    snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(bytes)));
    return name;
}

// ---------------------------------------------------------------------------
// Mutations. Each works on the text in place and keeps it within max_len.

class mutator {
public:
    mutator(uint64_t seed, size_t max_len) : rng(seed), max_len(max_len) {}

    // One to eight stacked changes of [input], some drawing on [other].
    std::string mutate(const std::string &input, const std::string &other) {
        std::string s = input;
        int n = 1 << rng.below(4);
        for (int i = 0; i < n; ++i) {
            mutate_once(s, other);
        }
        if (s.size() > max_len) {
            s.resize(max_len);
        }
        return s;
    }

    fuzz_rng rng;

private:
    size_t max_len;

    size_t pos(const std::string &s) {
        return s.empty() ? 0 : rng.below(static_cast<uint32_t>(s.size() + 1));
    }

    std::string_view token() {
        return FUZZ_DICTIONARY[rng.below(std::size(FUZZ_DICTIONARY))];
    }

    // Start offsets of the lines of [s].
    static std::vector<size_t> lines(const std::string &s) {
        std::vector<size_t> starts{0};
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\n' && i + 1 < s.size()) {
                starts.push_back(i + 1);
            }
        }
        return starts;
    }

    std::pair<size_t, size_t> random_line(const std::string &s) {
        std::vector<size_t> starts = lines(s);
        size_t k = rng.below(static_cast<uint32_t>(starts.size()));
        size_t begin = starts[k];
        size_t end = s.find('\n', begin);
        end = end == std::string::npos ? s.size() : end + 1;
        return {begin, end};
    }

    // The extent of the word (name or number) or the single other byte at p.
    static std::pair<size_t, size_t> word_at(const std::string &s, size_t p) {
        auto is_word = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_';
        };
        if (p >= s.size()) {
            return {s.size(), s.size()};
        }
        size_t b = p;
        size_t e = p + 1;
        if (is_word(s[p])) {
            while (b > 0 && is_word(s[b - 1])) {
                --b;
            }
            while (e < s.size() && is_word(s[e])) {
                ++e;
            }
        }
        return {b, e};
    }

    void mutate_once(std::string &s, const std::string &other) {
        static constexpr char interesting[] =
            "()[]{}:,.;=+-*/%<>!&|^~@'\"\\#\n \t0123456789abcxyz_\x80\xff";
        switch (rng.below(14)) {
        case 0: // flip a bit
            if (!s.empty()) {
                s[rng.below(static_cast<uint32_t>(s.size()))] ^= static_cast<char>(1 << rng.below(8));
            }
            break;
        case 1: // set a byte
            if (!s.empty()) {
                s[rng.below(static_cast<uint32_t>(s.size()))] =
                    interesting[rng.below(sizeof interesting - 1)];
            }
            break;
        case 2: { // delete a range
            size_t p = pos(s);
            s.erase(p, 1 + rng.below(16));
            break;
        }
        case 3: { // duplicate a range
            if (s.empty()) {
                break;
            }
            size_t p = rng.below(static_cast<uint32_t>(s.size()));
            size_t n = 1 + rng.below(32);
            s.insert(pos(s), s.substr(p, n));
            break;
        }
        case 4:
        case 5: // insert a token
            s.insert(pos(s), token());
            break;
        case 6:
        case 7: { // replace a word by a token
            auto [b, e] = word_at(s, pos(s));
            s.replace(b, e - b, token());
            break;
        }
        case 8: { // splice: the head of this input and the tail of the other
            if (other.empty()) {
                break;
            }
            size_t p = pos(s);
            size_t q = rng.below(static_cast<uint32_t>(other.size()));
            s = s.substr(0, p) + other.substr(q);
            break;
        }
        case 9: { // a line of the other input
            if (other.empty()) {
                break;
            }
            auto [ob, oe] = random_line(other);
            auto [b, e] = random_line(s);
            (void)e;
            s.insert(b, other.substr(ob, oe - ob));
            break;
        }
        case 10: { // swap two lines
            auto [b1, e1] = random_line(s);
            auto [b2, e2] = random_line(s);
            if (b1 > b2) {
                std::swap(b1, b2);
                std::swap(e1, e2);
            }
            if (e1 <= b2) {
                std::string l1 = s.substr(b1, e1 - b1);
                std::string l2 = s.substr(b2, e2 - b2);
                s = s.substr(0, b1) + l2 + s.substr(e1, b2 - e1) + l1 + s.substr(e2);
            }
            break;
        }
        case 11: { // indent or dedent a line
            auto [b, e] = random_line(s);
            (void)e;
            if (rng.chance(50)) {
                s.insert(b, "    ");
            } else if (s.compare(b, 4, "    ") == 0) {
                s.erase(b, 4);
            }
            break;
        }
        case 12: { // replace a word by an interesting number
            static constexpr const char *numbers[] = {
                "0", "-1", "1", "255", "256", "65535", "1073741823", "1073741824", "2147483647",
                "2147483648", "-2147483648", "4294967296", "18446744073709551616", "0.0", "1e308",
                "1e-45", "3.4e38", "float('nan')", "float('inf')", "-0.0", "0xffffffff"};
            auto [b, e] = word_at(s, pos(s));
            s.replace(b, e - b, numbers[rng.below(std::size(numbers))]);
            break;
        }
        default: { // lines of a generated program
            std::string g = fuzz_generate_program(rng.next());
            auto [gb, ge] = random_line(g);
            auto [b, e] = random_line(s);
            (void)e;
            s.insert(b, g.substr(gb, ge - gb));
            break;
        }
        }
    }
};

// ---------------------------------------------------------------------------
// The corpus of one job.

// Whether an input already failed: its artifact exists.
bool has_artifact(const std::string &dir, const std::string &input) {
    std::string h = hex_name(input);
    return fs::exists(fs::path(dir) / ("crash-" + h)) || fs::exists(fs::path(dir) / ("hang-" + h));
}

struct corpus {
    std::string artifacts_dir;
    std::vector<std::string> inputs;
    std::set<std::string> known_files; // corpus-folder files already loaded

    void add_seed_dir(const std::string &dir, size_t max_len) {
        std::vector<fs::path> files;
        for (const auto &e : fs::recursive_directory_iterator(dir)) {
            if (e.is_regular_file() && e.path().extension() == ".py") {
                files.push_back(e.path());
            }
        }
        std::sort(files.begin(), files.end());
        for (const auto &f : files) {
            std::string s = read_file(f);
            if (s.size() <= 4 * max_len && !has_artifact(artifacts_dir, s)) {
                inputs.push_back(s);
            }
        }
    }

    // Loads the corpus-folder files not seen before; returns how many.
    size_t sync(const std::string &dir) {
        size_t added = 0;
        std::vector<fs::path> files;
        for (const auto &e : fs::directory_iterator(dir)) {
            if (e.is_regular_file() && !known_files.count(e.path().filename().string())) {
                files.push_back(e.path());
            }
        }
        std::sort(files.begin(), files.end());
        for (const auto &f : files) {
            known_files.insert(f.filename().string());
            std::string s = read_file(f);
            if (!has_artifact(artifacts_dir, s)) {
                inputs.push_back(std::move(s));
                added++;
            }
        }
        return added;
    }

    // Newer entries are chosen more often: they hold the latest finds.
    const std::string &pick(fuzz_rng &rng) const {
        size_t n = inputs.size();
        if (rng.chance(50) && n > 16) {
            return inputs[n - 1 - rng.below(static_cast<uint32_t>(n / 8))];
        }
        return inputs[rng.below(static_cast<uint32_t>(n))];
    }
};

double now_seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// The loop of one worker, until [deadline].
// Only worker 0 runs the whole corpus (again after a crash, until it is done), which fills the
// shared map of seen buckets; the others, and every restarted worker, start
// mutating at once, but keep no input before that map is complete (it would
// mostly be coverage the corpus already has).
[[noreturn]] void worker(const options &opt, unsigned job, uint64_t seed, double deadline,
                         bool replay_corpus) {
    std::string log = opt.artifacts_dir + "/job" + std::to_string(job) + ".log";
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    corpus c;
    c.artifacts_dir = opt.artifacts_dir;
    for (const auto &d : opt.seed_dirs) {
        c.add_seed_dir(d, opt.max_len);
    }
    c.sync(opt.corpus_dir);
    mutator m(seed, opt.max_len);
    // Every entry once, so that its coverage counts as seen.
    for (size_t i = 0; replay_corpus && i < c.inputs.size() && now_seconds() < deadline; ++i) {
        run_one(c.inputs[i], opt.timeout);
    }
    if (replay_corpus) {
        shared->warm = true;
    }
    if (c.inputs.empty()) {
        c.inputs.push_back("pass\n");
    }
    double next_sync = now_seconds() + 20;
    while (now_seconds() < deadline) {
        for (int i = 0; i < 200; ++i) {
            std::string input;
            if (m.rng.below(100) < opt.gen_percent) {
                input = fuzz_generate_program(m.rng.next());
            } else {
                const std::string &base = c.pick(m.rng);
                const std::string &other = c.pick(m.rng);
                input = m.mutate(base, other);
            }
            if (run_one(input, opt.timeout) && shared->warm) {
                std::string name = hex_name(input);
                write_file(fs::path(opt.corpus_dir) / name, input);
                c.known_files.insert(name);
                c.inputs.push_back(std::move(input));
                shared->corpus_added++;
            }
        }
        if (now_seconds() >= next_sync) {
            c.sync(opt.corpus_dir);
            next_sync = now_seconds() + 20;
        }
    }
    _exit(0);
}

bool parse_flag(const std::string &arg, const char *name, std::string *value) {
    std::string prefix = std::string("-") + name + "=";
    if (arg.compare(0, prefix.size(), prefix) == 0) {
        *value = arg.substr(prefix.size());
        return true;
    }
    return false;
}

void print_stats(double start, size_t corpus_files) {
    double t = now_seconds() - start;
    uint64_t execs = shared->execs.load();
    printf("[%6.0fs] execs %llu (%.0f/s) edges %zu corpus %zu (+%u) crashes %u hangs %u\n", t,
           static_cast<unsigned long long>(execs), t > 0 ? static_cast<double>(execs) / t : 0.0,
           edges_seen(), corpus_files, shared->corpus_added.load(), shared->crashes.load(),
           shared->hangs.load());
    fflush(stdout);
}

size_t count_files(const std::string &dir) {
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(dir)) {
        n += e.is_regular_file();
    }
    return n;
}

int fuzz(const options &opt) {
    if (opt.corpus_dir.empty()) {
        fprintf(stderr, "kuvio_fuzz: -corpus=DIR is needed\n");
        return 2;
    }
    fs::create_directories(opt.corpus_dir);
    fs::create_directories(opt.artifacts_dir);
    snprintf(artifacts_prefix, sizeof artifacts_prefix, "%s/", opt.artifacts_dir.c_str());
    void *mem = mmap(nullptr, sizeof(shared_state), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    shared = new (mem) shared_state();

    double start = now_seconds();
    double deadline = start + opt.total_seconds;
    uint64_t seed = opt.seed != 0 ? opt.seed : static_cast<uint64_t>(time(nullptr));
    std::vector<pid_t> pids(opt.jobs, 0);
    unsigned restarts = 0;
    // A worker that dies again and again before any input has run (a crash
    // outside the target, say) is not started once more.
    constexpr unsigned MAX_IDLE_DEATHS = 20;
    unsigned idle_deaths = 0;
    uint64_t execs_at_last_death = 0;
    auto spawn = [&](unsigned job) {
        uint64_t job_seed = seed * 0x9E3779B97F4A7C15ull + job * 1000003ull + restarts++;
        pid_t pid = fork();
        if (pid == 0) {
            worker(opt, job, job_seed, deadline, job == 0 && !shared->warm);
        }
        pids[job] = pid;
    };
    printf("kuvio_fuzz: %u job(s) for %us, seed %llu, logs and findings in %s\n", opt.jobs,
           opt.total_seconds, static_cast<unsigned long long>(seed), opt.artifacts_dir.c_str());
    for (unsigned j = 0; j < opt.jobs; ++j) {
        spawn(j);
    }
    double next_stats = now_seconds() + 10;
    for (;;) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            for (unsigned j = 0; j < opt.jobs; ++j) {
                if (pids[j] != pid) {
                    continue;
                }
                pids[j] = 0;
                bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                if (!clean) {
                    printf("kuvio_fuzz: job %u ended (%s %d); see %s/job%u.log\n", j,
                           WIFSIGNALED(status) ? "signal" : "status",
                           WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                           opt.artifacts_dir.c_str(), j);
                }
                if (!clean) {
                    uint64_t execs = shared->execs.load();
                    idle_deaths = execs == execs_at_last_death ? idle_deaths + 1 : 0;
                    execs_at_last_death = execs;
                }
                if (!clean && now_seconds() < deadline && idle_deaths < MAX_IDLE_DEATHS) {
                    spawn(j);
                } else if (!clean && idle_deaths >= MAX_IDLE_DEATHS) {
                    printf("kuvio_fuzz: job %u not restarted: workers die before running inputs\n",
                           j);
                }
            }
        } else if (std::all_of(pids.begin(), pids.end(), [](pid_t p) { return p == 0; })) {
            break;
        } else {
            usleep(100 * 1000);
        }
        if (now_seconds() >= next_stats) {
            print_stats(start, count_files(opt.corpus_dir));
            next_stats = now_seconds() + 10;
        }
        if (now_seconds() > deadline + 2 * opt.timeout + 5) {
            for (pid_t p : pids) {
                if (p != 0) {
                    kill(p, SIGKILL);
                }
            }
        }
    }
    print_stats(start, count_files(opt.corpus_dir));
    printf("kuvio_fuzz: done: %llu executions, %zu edge slots, %u crashes, %u hangs\n",
           static_cast<unsigned long long>(shared->execs.load()), edges_seen(),
           shared->crashes.load(), shared->hangs.load());
    return shared->crashes.load() + shared->hangs.load() == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Replay, minimisation and coverage.

int replay(const std::vector<std::string> &files, unsigned timeout) {
    signal(SIGALRM, on_alarm);
    for (const auto &f : files) {
        std::string s = read_file(f);
        fprintf(stderr, "replay %s (%zu bytes)\n", f.c_str(), s.size());
        run_one(s, timeout);
        fprintf(stderr, "  %s\n", fuzz_last_outcome() == fuzz_outcome::returned ? "returned"
                                  : fuzz_last_outcome() == fuzz_outcome::raised ? "raised"
                                  : fuzz_last_outcome() == fuzz_outcome::exited ? "exited"
                                                                                 : "syntax error");
    }
    return 0;
}

// The first line of the failure report of [input] run in a child process,
// or "" when it ran cleanly.
std::string failure_of(const std::string &input, unsigned timeout) {
    char tmpl[] = "/tmp/kuvio_fuzz_min_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) {
        return "";
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        run_one(input, timeout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    std::string report = read_file(tmpl);
    unlink(tmpl);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return "";
    }
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("assertion failed") != std::string::npos ||
            line.find("SUMMARY:") != std::string::npos ||
            line.find("fuzz target:") != std::string::npos ||
            line.find("time limit") != std::string::npos) {
            return line;
        }
    }
    return "failed (status " + std::to_string(status) + ")";
}

// Splits [s] after each newline.
std::vector<std::string> split_lines(const std::string &s) {
    std::vector<std::string> lines;
    size_t b = 0;
    while (b < s.size()) {
        size_t e = s.find('\n', b);
        e = e == std::string::npos ? s.size() : e + 1;
        lines.push_back(s.substr(b, e - b));
        b = e;
    }
    return lines;
}

// Removes ever smaller runs of lines, then of bytes, while the same failure
// stays: a program shrinks by whole statements first, which is quick.
int minimize(const std::string &file, const std::string &out, unsigned timeout) {
    std::string input = read_file(file);
    std::string want = failure_of(input, timeout);
    if (want.empty()) {
        fprintf(stderr, "kuvio_fuzz: %s does not fail\n", file.c_str());
        return 1;
    }
    fprintf(stderr, "failure: %s\n", want.c_str());
    std::vector<std::string> lines = split_lines(input);
    for (size_t chunk = lines.size() / 2; chunk >= 1; chunk /= 2) {
        for (size_t p = 0; p < lines.size();) {
            std::vector<std::string> candidate(lines.begin(), lines.begin() + p);
            candidate.insert(candidate.end(), lines.begin() + std::min(lines.size(), p + chunk),
                             lines.end());
            std::string text;
            for (const auto &l : candidate) {
                text += l;
            }
            if (failure_of(text, timeout) == want) {
                lines = candidate;
            } else {
                p += chunk;
            }
        }
        fprintf(stderr, "runs of %zu lines: %zu lines left\n", chunk, lines.size());
    }
    input.clear();
    for (const auto &l : lines) {
        input += l;
    }
    for (size_t chunk = std::min<size_t>(16, input.size() / 2); chunk >= 1; chunk /= 2) {
        for (size_t p = 0; p < input.size();) {
            std::string candidate =
                input.substr(0, p) + input.substr(std::min(input.size(), p + chunk));
            if (failure_of(candidate, timeout) == want) {
                input = candidate;
            } else {
                p += chunk;
            }
        }
        fprintf(stderr, "runs of %zu bytes: %zu bytes left\n", chunk, input.size());
    }
    write_file(out, input);
    fprintf(stderr, "kuvio_fuzz: %zu bytes written to %s\n", input.size(), out.c_str());
    return 0;
}

int coverage(const std::vector<std::string> &dirs, unsigned timeout) {
    signal(SIGALRM, on_alarm);
    std::unordered_set<uintptr_t> reached;
    blocks_reached = &reached;
    record_blocks = true;
    size_t inputs = 0;
    for (const auto &d : dirs) {
        for (const auto &e : fs::recursive_directory_iterator(d)) {
            if (e.is_regular_file()) {
                run_one(read_file(e.path()), timeout);
                inputs++;
            }
        }
    }
    record_blocks = false;
    printf("kuvio_fuzz: %zu inputs reached %zu instrumented blocks\n", inputs, reached.size());
    return 0;
}

} // namespace

// Sanitizer reports end the worker through the death callback, which keeps
// the input; abort() is reported like any other crash.
extern "C" const char *__asan_default_options() {
    return "handle_abort=1:detect_leaks=0:allocator_may_return_null=1";
}

int main(int argc, char **argv) {
    __sanitizer_set_death_callback(on_death);
    options opt;
    std::string mode = "fuzz";
    std::string out = "minimized";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string v;
        if (arg == "-replay" || arg == "-minimize" || arg == "-coverage") {
            mode = arg.substr(1);
        } else if (parse_flag(arg, "time", &v)) {
            opt.total_seconds = static_cast<unsigned>(std::stoul(v));
        } else if (parse_flag(arg, "jobs", &v)) {
            opt.jobs = std::max(1u, static_cast<unsigned>(std::stoul(v)));
        } else if (parse_flag(arg, "timeout", &v)) {
            opt.timeout = static_cast<unsigned>(std::stoul(v));
        } else if (parse_flag(arg, "soft_ms", &v)) {
            soft_ms = static_cast<unsigned>(std::stoul(v));
        } else if (parse_flag(arg, "max_len", &v)) {
            opt.max_len = std::stoul(v);
        } else if (parse_flag(arg, "seed", &v)) {
            opt.seed = std::stoull(v);
        } else if (parse_flag(arg, "gen", &v)) {
            opt.gen_percent = static_cast<unsigned>(std::stoul(v));
        } else if (parse_flag(arg, "corpus", &v)) {
            opt.corpus_dir = v;
        } else if (parse_flag(arg, "artifacts", &v)) {
            opt.artifacts_dir = v;
        } else if (parse_flag(arg, "out", &v)) {
            out = v;
        } else if (!arg.empty() && arg[0] == '-') {
            fprintf(stderr, "kuvio_fuzz: unknown option %s\n", arg.c_str());
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (mode == "replay") {
        return replay(files, opt.timeout);
    }
    if (mode == "minimize") {
        if (files.size() != 1) {
            fprintf(stderr, "kuvio_fuzz: -minimize takes one file\n");
            return 2;
        }
        return minimize(files[0], out, opt.timeout);
    }
    if (mode == "coverage") {
        return coverage(files, opt.timeout);
    }
    signal(SIGALRM, on_alarm);
    opt.seed_dirs = files;
    return fuzz(opt);
}
