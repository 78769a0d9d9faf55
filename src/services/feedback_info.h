// The user-feedback group the windows name (number and join link): built-in
// defaults, replaced by what the recall service returns (fetchers.h).
#pragma once

#include <string>

namespace services {

struct FeedbackInfo {
  std::string group_number = "518640273";
  std::string group_link = "https://kx.zentrova.corvell.com/group/518640273";
};

}  // namespace services
