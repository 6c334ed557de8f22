#pragma once
// A size grant held on one keeper connection: the terminal follows the
// device's screen for as long as this value keeps the socket open.
#include <string>

#include "Rezoze/RezozeDirectory.hpp"
#include "Sources/TerminalSizeSource.hpp"

namespace nuvik::host {

class RezozeSize final : public TerminalSizeGrant {
public:
    RezozeSize(RezozeHandle handle, RezozeDirectory directory, RezozeDirectory::Endpoint endpoint, std::string name);

    // Requests and answers alternate on the one socket: one owner at a time.
    boost::asio::awaitable<SourceResult<void>> resize(int columns, int rows) override;

    const std::string& name() const { return name_; }

private:
    RezozeHandle handle_;
    RezozeDirectory directory_;
    RezozeDirectory::Endpoint endpoint_;
    std::string name_;
};

}  // namespace nuvik::host
