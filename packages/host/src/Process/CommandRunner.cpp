#include "Process/CommandRunner.hpp"

#include "Process/CappedBuffer.hpp"

namespace nuvik::host {

std::string CommandResult::stdoutString() const { return lossyUTF8(stdout_); }

CommandResult CommandResult::ok(std::string_view text) {
    CommandResult result;
    result.status = 0;
    result.stdout_ = std::string(text);
    return result;
}

const std::string& CommandRunnerError::name() const {
    return std::visit([](const auto& failure) -> const std::string& { return failure._0; },
                      static_cast<const variant&>(*this));
}

std::string commandName(std::string_view executable) {
    std::size_t end = executable.size();
    while (end > 1 && executable[end - 1] == '/') --end;
    const std::string_view trimmed = executable.substr(0, end);
    if (trimmed == "/") return "/";
    const std::size_t slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

}  // namespace nuvik::host
