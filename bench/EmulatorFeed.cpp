// Feeds a stream file through the keeper's terminal emulator (libvterm with
// the keeper's scrollback and a do-nothing history) in 4,096-byte chunks, as
// the keeper's loop does, and prints MiB/s: the emulator's share of the
// keeper's throughput.
//
//   nuvik-keeper-emulator-feed FILE

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Session/KeeperServices.hpp"
#include "Terminal/Terminal.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nuvik-keeper-emulator-feed FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return 1;
    nuvik::keeper::KeeperHistory history;
    auto terminal = nuvik::keeper::Terminal::create(120, 40, history);
    if (!terminal) return 1;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += 4096)
        terminal->feed(std::string_view(stream).substr(at, 4096));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu %.6f %.1f\n", stream.size(), seconds, static_cast<double>(stream.size()) / 1048576.0 / seconds);
    return 0;
}
