#include <memory>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Process/CommandRunner.hpp"
#include "Process/ProcessRun.hpp"

namespace nuvik::host {

namespace asio = boost::asio;

boost::asio::awaitable<CommandOutcome> ProcessCommandRunner::run(CommandRequest request) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto initiation = [executor, request = std::move(request)](auto handler) mutable {
        using Handler = decltype(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        // The caller resumes on its own executor, whichever thread finished the run.
        auto finished = [shared](CommandOutcome outcome) {
            auto resumeOn = asio::get_associated_executor(*shared);
            asio::post(resumeOn, asio::append(std::move(*shared), std::move(outcome)));
        };
        auto run = std::make_shared<ProcessRun>(executor, std::move(request), std::move(finished));
        run->start();
    };
    auto wait = asio::async_initiate<const asio::use_awaitable_t<>&, void(CommandOutcome)>(std::move(initiation),
                                                                                          asio::use_awaitable);
    CommandOutcome outcome = co_await std::move(wait);
    co_return outcome;
}

}  // namespace nuvik::host
