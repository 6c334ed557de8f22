#pragma once
// The environment a child starts with. Inherited variables never carry the
// host's own settings (NUVIK_*) or anything that looks like a credential to a
// child: git, gh, ps or an agent's command line have no business with them. A
// caller that does need one passes it in the request, where it always wins.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::host {

struct CommandRequest;

namespace CommandEnvironment {

// True for a name the host never hands down: a NUVIK_ prefix, or a name whose
// upper-case form contains TOKEN, SECRET, PASSWORD, PASSWD, PASSPHRASE,
// CREDENTIAL, COOKIE, API_KEY, APIKEY, ACCESS_KEY or PRIVATE_KEY, or ends in _KEY.
bool isWithheld(std::string_view name);

// The child's variables as "NAME=value", sorted by name:
//  - not inheriting: exactly the request's variables (none when it has none);
//  - inheriting: `host` less the withheld names, with the request's variables
//    merged over it (a name in both gets the request's value).
std::vector<std::string> forChild(const CommandRequest& request, const std::map<std::string, std::string>& host);

}  // namespace CommandEnvironment
}  // namespace nuvik::host
