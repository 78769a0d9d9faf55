// The product's public addresses the windows open and the feedback group
// they name. Product data: a deployment may override the addresses with the
// registry values the entry reads (see app/window_install_win.cpp).
#pragma once

#include <string>

#include "services/feedback_info.h"

namespace ui {

using services::FeedbackInfo;

struct ProductLinks {
  std::string user_agreement = "https://www.zentrova.corvell.com/agreement.html";
  std::string privacy_policy = "https://www.zentrova.corvell.com/privacy.html";
  std::string forum = "https://bbs.zentrova.corvell.com/feedback";
};

}  // namespace ui
