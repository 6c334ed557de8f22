#pragma once
// Why an agent's hooks file was left alone.
#include <string>

namespace nuvik::host {

struct HookInstallError {
    enum class Kind {
        unreadable,   // the file or its temporary file could not be read, parsed or written
        notAnObject,  // the top level, or its "hooks" member, is not a JSON object
        tooLarge,     // over 4 MiB, or cannot be examined
        fileSystem,   // the backup copy failed; nothing else was touched
    };
    Kind kind = Kind::unreadable;
    std::string name;    // the file's last path component
    std::string detail;  // the whole message, when one is known

    static HookInstallError unreadable(std::string name, std::string detail = {}) {
        return {Kind::unreadable, std::move(name), std::move(detail)};
    }
    static HookInstallError notAnObject(std::string name, std::string detail = {}) {
        return {Kind::notAnObject, std::move(name), std::move(detail)};
    }
    static HookInstallError tooLarge(std::string name) { return {Kind::tooLarge, std::move(name), {}}; }
    static HookInstallError fileSystem(std::string name, std::string detail) {
        return {Kind::fileSystem, std::move(name), std::move(detail)};
    }

    // One line for the command line.
    std::string message() const;

    bool operator==(const HookInstallError&) const = default;
};

}  // namespace nuvik::host
