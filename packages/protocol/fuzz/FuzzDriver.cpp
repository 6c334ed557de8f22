// A small mutation driver for targets written for libFuzzer, for toolchains
// without it (clang 14's libFuzzer cannot build this C++23 code base).
// Usage: frame_fuzz SECONDS CORPUS_DIR [SEED]
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input under test, written out by the crash handler so a failure can be replayed.
std::string current;

extern "C" void saveCrashInput(int signal) {
    if (FILE* f = std::fopen("frame-fuzz-crash.json", "wb")) {
        std::fwrite(current.data(), 1, current.size(), f);
        std::fclose(f);
    }
    std::fprintf(stderr, "frame fuzz: failure on an input of %zu bytes, saved to frame-fuzz-crash.json\n",
                 current.size());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const std::string& input) {
    current = input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

const char* const dictionary[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "-1", "0", "1.5",
                                  "1e400", "18446744073709551616", "\"_0\"", "{}", "[]", "\\u0000", "\xff",
                                  "\"requestId\"", "\"seq\"", "\"nonce\""};

std::string mutate(std::string input, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        switch (rng() % 7) {
            case 0:
                if (!input.empty()) input[pick(input.size())] = static_cast<char>(rng());
                break;
            case 1:
                if (!input.empty()) input.erase(pick(input.size()), 1 + pick(8));
                break;
            case 2: {
                const std::string& other = corpus[pick(corpus.size())];
                std::size_t from = pick(other.size());
                input.insert(pick(input.size() + 1), other.substr(from, 1 + pick(32)));
                break;
            }
            case 3:
                input.insert(pick(input.size() + 1), dictionary[pick(std::size(dictionary))]);
                break;
            case 4:
                if (!input.empty()) input.resize(pick(input.size()));
                break;
            case 5: {
                // Replace a value: cut from a colon to the next comma or brace.
                auto colon = input.find(':', pick(input.size() + 1));
                if (colon == std::string::npos) break;
                auto end = input.find_first_of(",}", colon + 1);
                if (end == std::string::npos) break;
                input.replace(colon + 1, end - colon - 1, dictionary[pick(std::size(dictionary))]);
                break;
            }
            default:
                input = std::string(200 + pick(2000), '[') + input;
                break;
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SECONDS CORPUS_DIR [SEED]\n", argv[0]);
        return 2;
    }
    double seconds = std::stod(argv[1]);
    std::vector<std::string> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
        std::ifstream in(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "no corpus in %s\n", argv[2]);
        return 2;
    }
    std::mt19937_64 rng(argc > 3 ? std::stoull(argv[3]) : std::random_device{}());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = 0;
    for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(s, saveCrashInput);
    for (const auto& seed : corpus) {
        run(seed);
        ++runs;
    }
    while (std::chrono::steady_clock::now() < deadline) {
        run(mutate(corpus[rng() % corpus.size()], corpus, rng));
        ++runs;
    }
    std::printf("frame fuzz: %llu inputs, no failure\n", static_cast<unsigned long long>(runs));
    return 0;
}
