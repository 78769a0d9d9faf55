/*
 * Shows two modal boxes, each built on the stack of a static Show call and driven by RunBox until
 * it closes. Creation leads to OnReady, which finds the layout's controls by name and fills them
 * or keeps them. Clicks then arrive in OnNotify, and the number given to Close comes back through
 * ShowModal as the result of Show. Both boxes hold the caller's BoxEnv by reference, so it has to
 * outlive the call. Its functions may be unset: default facts are then reported and the link
 * actions are skipped.
 */
#include "ui/message_box_win.h"

#include <array>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "resource_ids.h"
#include "ui/kit/window_win.h"

namespace ui {
namespace {

constexpr DWORD kBoxStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// The box's controls by name, or nothing when the layout lacks one: then it
// is logged and the box closes as its close button would (8), so a foreign
// skin cannot crash the installer.
template <std::size_t N>
std::optional<std::array<kit::Control*, N>> FindAll(kit::Window& box, const char* card,
                                                    const std::array<const char*, N>& names) {
  // The result keeps the order of the names, because callers unpack it by position.
  std::array<kit::Control*, N> found{};
  for (std::size_t i = 0; i < N; ++i) {
    found[i] = box.Find(names[i]);
    if (found[i] == nullptr) {
      // The search stops at the first absent name, so one line is logged even when several
      // controls are missing.
      ZV_LOG_ERROR("[ui] box {}: the layout has no control {}", card, names[i]);
      box.Close(8);
      return std::nullopt;
    }
  }
  return found;
}

class MessageBoxWindow : public kit::Window {
 public:
  MessageBoxWindow(std::string card, std::string source, const BoxEnv& env, std::string title, std::string text,
                   std::string confirm, std::string cancel)
      : card_(std::move(card)), source_(std::move(source)), env_(env), title_(std::move(title)),
        text_(std::move(text)), confirm_(std::move(confirm)), cancel_(std::move(cancel)) {}

 protected:
  const wchar_t* ClassName() const override { return L"quillon_install_messagebox"; }
  std::string SkinFile() const override { return "quillo_install_messagebox.xml"; }

  void OnReady() override {
    SetIcon(ZV_IDI_APP);
    // Looked up apart from FindAll because it is optional: a layout without this label still opens
    // the box.
    if (kit::Control* feedback = Find("feedback_label")) feedback_text_ = feedback->text;
    const auto controls = FindAll<4>(*this, card_.c_str(), {"title_label", "content_label", "confirm_btn", "cancel_btn"});
    // FindAll has already asked the box to close with 8, so there is nothing left to fill.
    if (!controls) return;
    auto [title, content, confirm, cancel] = *controls;
    title->text = title_;
    content->text = text_;
    // An empty text hides its button instead of showing a blank one. With confirm "OK" and cancel
    // "", only the confirm button stays, with a left padding of 130.
    if (confirm_.empty()) {
      confirm->visible = false;
    } else {
      confirm->text = confirm_;
    }
    if (cancel_.empty()) {
      cancel->visible = false;
      SetPadding(confirm, {130, 0, 0, 0});  // the single button moves right
    } else {
      cancel->text = cancel_;
    }
  }

  void OnNotify(const kit::Notification& n) override {
    if (n.type != "click") return;
    const std::string& name = n.sender->name;
    // Read before the click is acted on, so the report describes the state at the click and not
    // the one after Close or join_group.
    const report::UiFacts facts = env_.facts ? env_.facts() : report::UiFacts{};
    if (name == "close_btn" || name == "confirm_btn" || name == "cancel_btn") {
      // Close does not end this handler: the lines after it still use the sender and the members,
      // which live until Show returns.
      Close(name == "close_btn" ? 8 : name == "confirm_btn" ? 1 : 2);
      report::ReportBoxClick(facts, card_, name, source_);
      n.sender->enabled = false;
    } else if (name == "feedback_icon" || name == "feedback_label") {
      // The link leaves the box open. It has no option to consult, so diagnosis is always
      // requested here, while the feedback box passes on the user's choice.
      if (env_.join_group) env_.join_group(env_.feedback.group_link, true);
      report::ReportBoxClick(facts, card_, name, source_);
    }
  }

 private:
  std::string card_, source_;
  // A reference, not a copy: the BoxEnv given to Show must stay alive until the modal loop has
  // ended.
  const BoxEnv& env_;
  std::string title_, text_, confirm_, cancel_;
  std::string feedback_text_;
};

class FeedbackBoxWindow : public kit::Window {
 public:
  FeedbackBoxWindow(std::string source, const BoxEnv& env) : source_(std::move(source)), env_(env) {}

 protected:
  const wchar_t* ClassName() const override { return L"quillon_install_feedback_box"; }
  std::string SkinFile() const override { return "quillo_install_feedback_box.xml"; }

  void OnReady() override {
    SetIcon(ZV_IDI_APP);
    const auto controls = FindAll<2>(*this, kCard, {"content_label", "diagnosis_option"});
    if (!controls) return;
    content_text_ = (*controls)[0]->text;
    // The pointer is kept, not the value, because the user can change the option until a button is
    // clicked.
    diagnosis_option_ = (*controls)[1];
  }

  void OnNotify(const kit::Notification& n) override {
    if (n.type != "click") return;
    const std::string& name = n.sender->name;
    const report::UiFacts facts = env_.facts ? env_.facts() : report::UiFacts{};
    // Taken before Close, so the action and its report use the same value. The pointer is null
    // when OnReady found a control missing, which counts as not selected. With the option ticked,
    // joinkx_btn closes with 1 and passes true to both join_group and EnableText.
    const bool diagnosis = diagnosis_option_ != nullptr && diagnosis_option_->selected;
    if (name == "close_btn") {
      Close(8);
      report::ReportBoxClick(facts, kCard, name, source_);
    } else if (name == "joinkx_btn") {
      Close(1);
      if (env_.join_group) env_.join_group(env_.feedback.group_link, diagnosis);
      report::ReportBoxClick(facts, kCard, name, source_, {{"setup", report::EnableText(diagnosis)}});
    } else if (name == "forum_btn") {
      Close(2);
      if (env_.forum) env_.forum(diagnosis);
      report::ReportBoxClick(facts, kCard, name, source_, {{"setup", report::EnableText(diagnosis)}});
    }
  }

 public:
  // Public because FeedbackTipBox::Show hands it to RunBox, so exposures and clicks are reported
  // under the same card.
  static constexpr const char* kCard = "install_feedback_tip_card";

 private:
  std::string source_;
  const BoxEnv& env_;
  std::string content_text_;
  kit::Control* diagnosis_option_ = nullptr;
};

// Reports the exposure before trying to create the window and its end afterwards on both branches,
// so a box that could not be created still yields a matched pair.
template <typename Box>
int RunBox(Box& box, HWND owner, const std::string& card, const std::string& source, const BoxEnv& env) {
  const report::UiFacts facts = env.facts ? env.facts() : report::UiFacts{};
  report::ReportBoxExposure(facts, true, card, source);
  // Stays 0 when Create fails, which keeps that case apart from the buttons' 1, 2 and 8.
  int result = 0;
  if (box.Create(owner, env.window_title, kBoxStyle, WS_EX_WINDOWEDGE)) {
    box.CenterOnOwner();
    ShowWindow(box.hwnd(), SW_SHOWNORMAL);
    SetForegroundWindow(box.hwnd());
    result = box.ShowModal();
  } else {
    ZV_LOG_ERROR("[ui] box {} cannot be shown", card);
  }
  // Facts are read again because they may have changed during the modal loop.
  report::ReportBoxExposure(env.facts ? env.facts() : facts, false, card, source);
  ZV_LOG("[ui] box {} closed with {}", card, result);
  return result;
}

}  // namespace

int TinyMessageBox::Show(HWND owner, const std::string& card, const std::string& source_card,
                         const std::string& title, const std::string& text, const BoxEnv& env,
                         const std::string& confirm_text, const std::string& cancel_text) {
  MessageBoxWindow box(card, source_card, env, title, text, confirm_text, cancel_text);
  return RunBox(box, owner, card, source_card, env);
}

int FeedbackTipBox::Show(HWND owner, const std::string& source_card, const BoxEnv& env) {
  FeedbackBoxWindow box(source_card, env);
  return RunBox(box, owner, FeedbackBoxWindow::kCard, source_card, env);
}

}  // namespace ui
