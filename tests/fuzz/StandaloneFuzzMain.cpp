// A small driver for fuzz targets when libFuzzer is not available: replays every input file of the
// corpus folders, then feeds mutated inputs (bit flips, byte changes, cuts, insertions, splices)
// from a fixed random seed until the given number of runs, the corpus inputs included as with
// libFuzzer's -runs, so every run makes the same inputs. A crash or sanitizer report fails the run.
// A target that defines LLVMFuzzerInitialize gets it called first, as libFuzzer does, with the
// folders as its arguments (the first one is the scratch corpus it may write its own seeds into).
// The input a run crashes on is written to "crash-input" in the working folder.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

const uint8_t* g_input = nullptr;
size_t g_inputSize = 0;

// Writes the input being run and ends the process with the signal it met.
void SaveInput(int sig) {
    const int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t unused = ::write(fd, g_input, g_inputSize);
        (void)unused;
        ::close(fd);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

int Run(const uint8_t* data, size_t size) {
    g_input = data;
    g_inputSize = size;
    return LLVMFuzzerTestOneInput(data, size);
}

} // namespace

int main(int argc, char** argv) {
    for (int sig : {SIGILL, SIGSEGV, SIGABRT, SIGFPE, SIGBUS})
        std::signal(sig, SaveInput);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s runs corpus-dir...\n", argv[0]);
        return 2;
    }
    const long long totalRuns = std::atoll(argv[1]);
    if (LLVMFuzzerInitialize) {
        std::vector<char*> args = {argv[0]};
        args.insert(args.end(), argv + 2, argv + argc);
        args.push_back(nullptr);
        int initArgc = static_cast<int>(args.size() - 1);
        char** initArgv = args.data();
        LLVMFuzzerInitialize(&initArgc, &initArgv);
    }
    // Seeds in the order of their paths, so that every run mutates the same way.
    std::vector<std::filesystem::path> files;
    for (int d = 2; d < argc; ++d) {
        if (!std::filesystem::is_directory(argv[d]))
            continue;
        for (const auto& e : std::filesystem::directory_iterator(argv[d]))
            if (e.is_regular_file())
                files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (seeds.empty())
        seeds.emplace_back();
    for (const auto& s : seeds)
        Run(s.data(), s.size());

    std::mt19937_64 rng(12345);
    size_t runs = 0;
    const long long mutations = totalRuns - static_cast<long long>(seeds.size());
    for (long long n = 0; n < mutations; ++n) {
        std::vector<uint8_t> d = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < edits; ++k) {
            switch (rng() % 6) {
            case 0:
                if (!d.empty())
                    d[rng() % d.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!d.empty())
                    d[rng() % d.size()] = static_cast<uint8_t>(rng());
                break;
            case 2:
                if (!d.empty())
                    d.resize(rng() % d.size());
                break;
            case 3:
                d.insert(d.begin() + static_cast<long>(d.empty() ? 0 : rng() % d.size()),
                         static_cast<uint8_t>(rng()));
                break;
            case 4: {
                const auto& o = seeds[rng() % seeds.size()];
                if (!o.empty() && !d.empty()) {
                    const size_t at = rng() % d.size(), from = rng() % o.size();
                    const size_t n = std::min<size_t>(o.size() - from, 1 + rng() % 64);
                    d.insert(d.begin() + static_cast<long>(at), o.begin() + static_cast<long>(from),
                             o.begin() + static_cast<long>(from + n));
                }
                break;
            }
            default:
                if (d.size() >= 4) {
                    // Interesting integers at a random place.
                    static const uint32_t vals[] = {0, 1, 0x7f, 0x80, 0xff, 0xffff, 0x7fffffff, 0xffffffff};
                    const uint32_t v = vals[rng() % 8];
                    const size_t at = rng() % (d.size() - 3);
                    for (int b = 0; b < 4; ++b)
                        d[at + b] = static_cast<uint8_t>(v >> (8 * b));
                }
                break;
            }
        }
        Run(d.data(), d.size());
        ++runs;
    }
    std::printf("fuzz: %zu seeds, %zu mutated runs\n", seeds.size(), runs);
    return 0;
}
