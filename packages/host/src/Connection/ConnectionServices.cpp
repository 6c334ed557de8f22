#include "Connection/ConnectionServices.hpp"

#include <chrono>
#include <string>

#include <unistd.h>

namespace nuvik::host {

Date ConnectionServices::currentDate() const {
    if (now) return now();
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

void ConnectionServices::diagnose(std::string_view line) const {
    if (diagnostics) {
        diagnostics(line);
        return;
    }
    std::string text(line);
    text.push_back('\n');
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace nuvik::host
