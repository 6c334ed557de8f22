#pragma once
// A local model server found on the loopback interface, with a bounded and
// cleaned list of its models.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

enum class LocalModelServerProvider { ollama, lmStudio, mlx };
BOOST_DESCRIBE_ENUM(LocalModelServerProvider, ollama, lmStudio, mlx)
NUVIK_WIRE_RAW_ENUM_CODABLE(LocalModelServerProvider);

enum class LocalModelServerState { loaded, installed, available };
BOOST_DESCRIBE_ENUM(LocalModelServerState, loaded, installed, available)
NUVIK_WIRE_RAW_ENUM_CODABLE(LocalModelServerState);

struct LocalModelServerModel {
    std::string name;
    LocalModelServerState state = LocalModelServerState::available;
    std::optional<std::uint64_t> sizeBytes;
    std::optional<std::uint64_t> vramBytes;
    std::optional<Date> expiresAt;
    bool operator==(const LocalModelServerModel&) const = default;
};
BOOST_DESCRIBE_STRUCT(LocalModelServerModel, (), (name, state, sizeBytes, vramBytes, expiresAt))
NUVIK_WIRE_CODABLE(LocalModelServerModel);

struct LocalModelServer {
    using Provider = LocalModelServerProvider;
    using State = LocalModelServerState;
    using Model = LocalModelServerModel;

    static constexpr std::size_t maxModels = 48;
    static constexpr std::size_t maxNameBytes = 192;

    // Producers build through make; decoding keeps the JSON as it came.
    Provider provider = Provider::ollama;
    std::vector<Model> models;
    bool truncated = false;

    // Drops empty, over-long, control-bearing and repeated names; keeps the
    // first 48, and says so in truncated when it had to drop more.
    static LocalModelServer make(Provider provider, const std::vector<Model>& models, bool truncated);

    bool operator==(const LocalModelServer&) const = default;
};
BOOST_DESCRIBE_STRUCT(LocalModelServer, (), (provider, models, truncated))
NUVIK_WIRE_CODABLE(LocalModelServer);

inline constexpr std::array<LocalModelServerProvider, 3> allLocalModelServerProviders{
    LocalModelServerProvider::ollama, LocalModelServerProvider::lmStudio, LocalModelServerProvider::mlx};

}  // namespace nuvik
