#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/localmodels/LocalModelServer.hpp"

namespace nuvik::test {
namespace {

using Model = LocalModelServer::Model;
using State = LocalModelServer::State;

std::vector<Model> named(std::vector<std::string> names) {
    std::vector<Model> out;
    for (auto& n : names) out.push_back({n, State::installed, std::nullopt, std::nullopt, std::nullopt});
    return out;
}

std::vector<std::string> namesOf(const LocalModelServer& s) {
    std::vector<std::string> out;
    for (auto& m : s.models) out.push_back(m.name);
    return out;
}

TEST(LocalModelServer, CheckingInitialiser) {
    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back("m" + std::to_string(i));
    auto cut = LocalModelServer::make(LocalModelServer::Provider::ollama, named(fifty), false);
    EXPECT_EQ(cut.models.size(), 48u);
    EXPECT_EQ(cut.models.back().name, "m47");
    EXPECT_TRUE(cut.truncated);

    auto exact = LocalModelServer::make(LocalModelServer::Provider::ollama, named({fifty.begin(), fifty.begin() + 48}), false);
    EXPECT_EQ(exact.models.size(), 48u);
    EXPECT_FALSE(exact.truncated);

    auto cleaned = LocalModelServer::make(LocalModelServer::Provider::mlx,
                                          named({"a", "", "a", "b", std::string(193, 'x'), std::string(192, 'y'),
                                                 "tab\there", "zw\u200Dj", "bad\xff"}),
                                          false);
    EXPECT_EQ(namesOf(cleaned), (std::vector<std::string>{"a", "b", std::string(192, 'y')}));
    EXPECT_FALSE(cleaned.truncated);

    std::vector<std::string> withDuplicates;
    for (int i = 0; i < 60; ++i) withDuplicates.push_back("m" + std::to_string(i < 45 ? i : i - 45));
    auto deduplicated = LocalModelServer::make(LocalModelServer::Provider::lmStudio, named(withDuplicates), false);
    EXPECT_EQ(deduplicated.models.size(), 45u);
    EXPECT_FALSE(deduplicated.truncated);

    auto empty = LocalModelServer::make(LocalModelServer::Provider::ollama, {}, false);
    EXPECT_TRUE(empty.models.empty());
    EXPECT_FALSE(empty.truncated);
    EXPECT_TRUE(LocalModelServer::make(LocalModelServer::Provider::ollama, {}, true).truncated);
}

TEST(LocalModelServer, WireForms) {
    auto server = LocalModelServer::make(
        LocalModelServer::Provider::lmStudio,
        {{"qwen", State::loaded, 4'000'000'000ull, 3'500'000'000ull, DateCoding::parse("2026-12-17T12:05:00Z")},
         {"phi", State::available, std::nullopt, std::nullopt, std::nullopt}},
        false);
    auto text = wire(server);
    EXPECT_EQ(text, R"({"models":[{"expiresAt":"2026-12-17T12:05:00Z","name":"qwen","sizeBytes":4000000000,)"
                    R"("state":"loaded","vramBytes":3500000000},{"name":"phi","state":"available"}],)"
                    R"("provider":"lmStudio","truncated":false})");
    EXPECT_EQ(read<LocalModelServer>(text), server);

    std::string many = R"({"provider":"ollama","truncated":false,"models":[)";
    for (int i = 0; i < 60; ++i) many += std::string(i ? "," : "") + R"({"name":"same","state":"installed"})";
    many += "]}";
    auto decoded = read<LocalModelServer>(many);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->models.size(), 60u) << "decoding does not clean";

    for (const char* bad : {R"({"provider":"vllm","models":[],"truncated":false})",
                            R"({"provider":"mlx","models":[{"name":"x"}],"truncated":false})",
                            R"({"provider":"mlx","models":[{"name":"x","state":"running"}],"truncated":false})",
                            R"({"provider":"mlx","models":[]})",
                            R"({"provider":"mlx","models":[{"name":"x","state":"loaded","sizeBytes":-1}],"truncated":false})"})
        EXPECT_FALSE(read<LocalModelServer>(bad)) << bad;
}

}  // namespace
}  // namespace nuvik::test
