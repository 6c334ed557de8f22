#pragma once
// Transcript files as Claude Code and Codex write them, built line by line.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Files/BoundedFile.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host::testing {

// Compact, as the agents write their lines: `"type":"user"` without blanks.
inline std::string line(const Json& record) { return record.dump() + "\n"; }

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << bytes;
}

// The tail of the file as the adapters read it.
inline std::string readTail(const std::filesystem::path& path, std::int64_t maxBytes = 8 << 20) {
    auto bytes = BoundedFile::tail(path, maxBytes, SystemFileIO::linksRefused());
    return bytes.value_or(std::string());
}

inline Json claudeRecord(const std::string& type, Json content, const std::string& timestamp) {
    Json record = {{"type", type}, {"uuid", "u-" + timestamp}, {"message", {{"role", type}, {"content", content}}}};
    if (!timestamp.empty()) record["timestamp"] = timestamp;
    return record;
}

inline Json toolUse(const std::string& id, const std::string& name, Json input) {
    return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}};
}

inline Json textBlock(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

inline Json codexRecord(const std::string& type, Json payload, const std::string& timestamp) {
    Json record = {{"type", type}, {"payload", payload}};
    if (!timestamp.empty()) record["timestamp"] = timestamp;
    return record;
}

}  // namespace nuvik::host::testing
