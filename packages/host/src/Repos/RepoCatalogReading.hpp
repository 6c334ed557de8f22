#pragma once
// One read of the repository catalog, with the logo file found for each
// repository (relative to that repository's root), so a logo can be served
// later without searching again.
#include <map>
#include <string>

#include "nuvik/repos/RepoCatalog.hpp"

namespace nuvik::host {

struct RepoCatalogReading {
    RepoCatalog catalog;
    std::map<std::string, std::string> logoPaths;  // repository id -> relative logo path
    bool operator==(const RepoCatalogReading&) const = default;
};

}  // namespace nuvik::host
