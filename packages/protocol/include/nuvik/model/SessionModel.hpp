#pragma once
// The model and reasoning effort a session runs with, and a client's request
// to switch one of them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

enum class ModelChangeField { model, effort };
BOOST_DESCRIBE_ENUM(ModelChangeField, model, effort)
NUVIK_WIRE_RAW_ENUM_CODABLE(ModelChangeField);

struct SessionModel;

struct ModelChange {
    using Field = ModelChangeField;

    // Most UTF-8 bytes of a model name or effort level.
    static constexpr std::size_t maxNameBytes = 128;

    Field field = Field::model;
    std::string value;
    bool interrupt = false;

    // The identifier test: ASCII letters, digits, "-", ".", "/", "_" (and ":"
    // for validName), starting with a letter or digit, no "//", no "..", no
    // trailing "/", 1 to 128 bytes.
    static bool validName(std::string_view name);
    static bool validStrictName(std::string_view name);

    // The fixed lists offered per agent name ("claude", "codex", "gemini";
    // exact match); any other name gets empty lists.
    static const std::vector<std::string>& models(std::string_view agent);
    static const std::vector<std::string>& efforts(std::string_view agent);

    // Whether an observed model already satisfies this change.
    bool matches(const SessionModel& observed) const;

    bool operator==(const ModelChange&) const = default;
};
BOOST_DESCRIBE_STRUCT(ModelChange, (), (field, value, interrupt))
NUVIK_WIRE_CODABLE(ModelChange);

struct SessionModel {
    std::optional<std::string> name;
    std::optional<std::string> effort;
    std::optional<Date> observedAt;
    std::optional<ModelChange> pendingChange;

    bool operator==(const SessionModel&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionModel, (), (name, effort, observedAt, pendingChange))
NUVIK_WIRE_CODABLE(SessionModel);

}  // namespace nuvik
