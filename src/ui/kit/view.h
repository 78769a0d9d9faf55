// What a window shows and how it answers input, without the window: the
// control tree's arrangement, hover and press tracking, the "click"
// notification, keyboard focus. The Win32 shell (window_win.h) feeds it mouse
// and key events and paints what it holds; tests feed it the same events.
//
// Notifications: "click" when a clickable control is pressed and released
// with the pointer inside it, or activated by Space/Enter while focused. An
// option sends "click" before its selection changes, so a handler reads the
// old selection. "timer" notifications come from the shell.
//
// Threads: the window thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/kit/layout.h"

namespace kit {

struct Notification {
  std::string type;  // "click" or "timer"
  Control* sender = nullptr;
  int timer_id = 0;
};

enum class Key { kTab, kSpace, kEnter, kEscape };

class View {
 public:
  explicit View(WindowLayout layout);

  const WindowLayout& layout() const { return layout_; }
  // The layout's numbers at `dpi`, from `unscaled` (the same file as parsed,
  // in 96-dpi units); arrange again afterwards.
  void ApplyDpi(const WindowLayout& unscaled, int dpi) { kit::ApplyDpi(unscaled, layout_, dpi); }
  Control* root() { return layout_.root.get(); }
  // The control of that name, or null.
  Control* Find(const std::string& name) const;

  // Places every control for a client area of that size.
  void Arrange(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

  void set_on_notify(std::function<void(const Notification&)> handler) { on_notify_ = std::move(handler); }
  void Notify(const Notification& notification);

  // Input, in client coordinates. Each returns true when something that is
  // drawn changed.
  bool MouseMove(int x, int y);
  bool MouseLeave();
  bool MouseDown(int x, int y);
  bool MouseUp(int x, int y);
  bool KeyDown(Key key, bool shift);

  // Runs `control`'s click as Space on it would, when it is one of this
  // view's shown, enabled, clickable controls; true when it ran.
  bool Activate(Control* control);

  // The clickable control under the point (shown and enabled), or null.
  Control* ClickableAt(int x, int y) const;
  // Inside the caption band and not over a clickable control: the window is
  // dragged from there.
  bool InCaption(int x, int y) const;
  Control* focused() const { return focused_; }

  // Tab order: shown, enabled, clickable controls in layout order.
  std::vector<Control*> FocusOrder() const;
  // "name=l,t,r,b" for each shown, named control, offset by (dx, dy).
  std::string DescribeRects(int dx, int dy) const;

 private:
  void Click(Control* control);
  void SetHot(Control* control);
  void SetFocus(Control* control);

  WindowLayout layout_;
  int width_ = 0, height_ = 0;
  Control* hot_ = nullptr;
  Control* pressed_ = nullptr;
  Control* focused_ = nullptr;
  std::function<void(const Notification&)> on_notify_;
};

// Arranges `control`'s children inside its rect (exposed for tests).
void ArrangeChildren(Control& control);

}  // namespace kit
