#include "Cli/CommandLine.hpp"

#include <cstdint>

namespace nuvik::keeper {

std::optional<Invocation> parseCommandLine(const std::vector<std::string>& argv) {
    using Form = Invocation::Form;
    const std::size_t count = argv.size();
    Invocation inv;
    if (count == 1) return inv;
    const std::string& first = argv[1];
    if (count == 2) {
        if (first == "--shell") {
            inv.form = Form::shell;
            inv.mode = ViewerMode::shell;
            return inv;
        }
        if (first == "--managed-shell") {
            inv.form = Form::managedPlain;
            inv.mode = ViewerMode::managed;
            return inv;
        }
        if (first == "--verify-peer") {
            inv.form = Form::verifyPeer;
            return inv;
        }
        return std::nullopt;
    }
    if (count == 3) {
        if (first == "--managed-shell" && argv[2] == "--size-control") {
            inv.form = Form::managedPlain;
            inv.mode = ViewerMode::sizeControlled;
            return inv;
        }
        if (first == "--read-history") {
            inv.form = Form::readHistory;
            inv.pidText = argv[2];
            return inv;
        }
        return std::nullopt;
    }
    if (first == "--resume" && count >= 5 && count <= 68) {
        inv.form = Form::resume;
        inv.mode = ViewerMode::managed;
        inv.directory = argv[2];
        inv.executable = argv[3];
        inv.arguments.assign(argv.begin() + 4, argv.end());
        return inv;
    }
    if (first != "--managed-shell") return std::nullopt;
    if (count == 4) {
        inv.form = Form::managedDirectory;
        inv.mode = ViewerMode::managed;
        inv.shell = argv[2];
        inv.directory = argv[3];
        return inv;
    }
    if (count >= 6 && count <= 69 && argv[4] == "--") {
        inv.form = Form::managedCommand;
        inv.mode = ViewerMode::managed;
        inv.shell = argv[2];
        inv.directory = argv[3];
        inv.arguments.assign(argv.begin() + 5, argv.end());
        return inv;
    }
    return std::nullopt;
}

std::optional<long> parseRezozePid(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size()) return std::nullopt;
    std::int64_t value = 0;
    bool lastWasDigit = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            if (!lastWasDigit || i + 1 >= text.size() || text[i + 1] < '0' || text[i + 1] > '9') return std::nullopt;
            lastWasDigit = false;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 2147483648LL) return std::nullopt;
        lastWasDigit = true;
    }
    if (negative) value = -value;
    if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
    return static_cast<long>(value);
}

}  // namespace nuvik::keeper
