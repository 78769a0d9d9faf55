// The two small modal boxes: TinyMessageBox (title, text, up to two buttons,
// the feedback link) and FeedbackTipBox (the user group, the forum, the
// diagnosis option). Each lives for one modal loop on its caller's thread,
// reports its exposure and clicks under the card its caller names, and
// returns 1 (confirm / group), 2 (cancel / forum), 8 (close button or Esc),
// or 0 when it could not be shown.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "report/ui_events.h"
#include "ui/feedback_links.h"

namespace ui {

struct BoxEnv {
  std::function<report::UiFacts()> facts;  // read at each event
  FeedbackInfo feedback;
  std::wstring window_title;  // the display name, or "CorvellZentrova"
  // JoinGroupFeedback and ForumFeedback: open the link, start a diagnosis
  // package when asked.
  std::function<void(const std::string& link, bool diagnosis)> join_group;
  std::function<void(bool diagnosis)> forum;
};

class TinyMessageBox {
 public:
  static int Show(HWND owner, const std::string& card, const std::string& source_card, const std::string& title,
                  const std::string& text, const BoxEnv& env, const std::string& confirm_text,
                  const std::string& cancel_text);
};

class FeedbackTipBox {
 public:
  static int Show(HWND owner, const std::string& source_card, const BoxEnv& env);
};

}  // namespace ui
