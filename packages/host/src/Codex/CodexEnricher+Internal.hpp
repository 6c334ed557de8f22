#pragma once
// Private to the enricher's own files: how an operation hops onto its strand.
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Codex/CodexEnricher.hpp"

namespace nuvik::host {

// The body runs on the strand holding the enricher; the caller resumes on its
// own executor with the result.
template <class T, class F>
boost::asio::awaitable<T> CodexEnricher::onStrand(F body) {
    auto running = boost::asio::co_spawn(strand_, std::move(body), boost::asio::use_awaitable);
    T result = co_await std::move(running);
    co_return result;
}

namespace CodexTime {
inline Date date(CodexEnricher::FileTime time) { return std::chrono::floor<Date::duration>(time); }
inline CodexEnricher::FileTime fileTime(Date date) {
    return std::chrono::time_point_cast<CodexEnricher::FileTime::duration>(date);
}
}  // namespace CodexTime

}  // namespace nuvik::host
