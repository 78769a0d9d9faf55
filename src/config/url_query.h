// Splitting a URL (the pseudo-protocol link) into its base and its query
// parameters. The rules are those of two ECMAScript regular-expression
// searches, which is how peers of the installer read these links too:
//   base:       "(.+)\?"             - before the last '?' (on the first line
//                                       that has a '?' after its first character)
//   parameters: "([^?&]+)=([^?&]+)"  - searched repeatedly over the whole text
// Both groups are greedy and may hold '=', so "a=b=c" gives name "a=b" and
// value "c"; "rid=" (empty value) gives no entry; a later name replaces an
// earlier one. Nothing is percent-decoded.
//
// Implemented as a linear scan rather than with std::regex, whose recursive
// matcher can exhaust the stack on a long command-line value. Pure.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace config {

struct UrlQuery {
  std::string base;
  std::map<std::string, std::string> params;
};

UrlQuery ParseUrlQuery(std::string_view text);

}  // namespace config
