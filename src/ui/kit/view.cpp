#include "ui/kit/view.h"

#include <algorithm>

#include "base/format.h"

namespace kit {
namespace {

// Depth first, parent before children: when names repeat, the first in layout order is found.
Control* FindIn(Control* control, const std::string& name) {
  if (control == nullptr) return nullptr;
  if (control->name == name) return control;
  for (const auto& child : control->children) {
    if (Control* found = FindIn(child.get(), name)) return found;
  }
  return nullptr;
}

// A hidden control removes its whole subtree, while a disabled one removes only itself and its
// children are still visited.
void CollectClickable(Control* control, std::vector<Control*>& out) {
  if (!control->visible) return;
  if (control->Clickable() && control->enabled) out.push_back(control);
  for (const auto& child : control->children) CollectClickable(child.get(), out);
}

// The deepest clickable control under the point; later siblings (drawn on
// top) win.
Control* HitTest(Control* control, int x, int y) {
  if (!control->visible) return nullptr;
  for (auto it = control->children.rbegin(); it != control->children.rend(); ++it) {
    if (Control* hit = HitTest(it->get(), x, y)) return hit;
  }
  if (control->Clickable() && control->enabled && control->rect.Contains(x, y)) return control;
  return nullptr;
}

// An unnamed control adds nothing itself, but its children are still listed. A control "ok" at
// 10,20,110,50 with an offset of 5,0 gives "ok=15,20,115,50".
void Describe(const Control* control, int dx, int dy, std::string& out) {
  if (!control->visible) return;
  if (!control->name.empty()) {
    if (!out.empty()) out += ' ';
    out += base::Format("{}={},{},{},{}", control->name, control->rect.left + dx, control->rect.top + dy,
                        control->rect.right + dx, control->rect.bottom + dy);
  }
  for (const auto& child : control->children) Describe(child.get(), dx, dy, out);
}

}  // namespace

// Works in two passes: the first adds up fixed sizes and paddings, the second places children
// along a cursor. Every kind except the horizontal one flows downwards. Hidden children take no
// space and keep their old rect.
void ArrangeChildren(Control& control) {
  const Rect& box = control.rect;
  const bool vertical = control.kind != Kind::kHorizontal;
  // Space along the flow that fixed sizes and paddings leave to the others.
  int fixed = 0;
  int automatic = 0;
  for (const auto& child : control.children) {
    if (!child->visible || child->floating) continue;
    const Padding& p = child->padding;
    fixed += vertical ? p.top + p.bottom : p.left + p.right;
    const int size = vertical ? child->height : child->width;
    // A size of zero or less means automatic: the child gets an equal share of what is left.
    if (size > 0) {
      fixed += size;
    } else {
      ++automatic;
    }
  }
  const int extent = vertical ? box.height() : box.width();
  // With a height of 480, one child of 100 with paddings of 10 and 10, and two automatic children,
  // each of those gets (480 - 120) / 2 = 180. The remainder of the division stays empty at the
  // end. When the fixed sizes exceed the box, the share is 0.
  const int share = automatic > 0 ? std::max(0, extent - fixed) / automatic : 0;
  int cursor = vertical ? box.top : box.left;
  for (const auto& child : control.children) {
    if (!child->visible) continue;
    if (child->floating) {
      // A floating child is placed relative to the parent's corner and does not move the cursor.
      child->rect = {box.left + child->pos.left, box.top + child->pos.top, box.left + child->pos.right,
                     box.top + child->pos.bottom};
    } else {
      const Padding& p = child->padding;
      if (vertical) {
        const int h = child->height > 0 ? child->height : share;
        // Across the flow there is nothing to share, so an automatic child fills the box minus its
        // own paddings.
        const int w = child->width > 0 ? child->width : std::max(0, box.width() - p.left - p.right);
        cursor += p.top;
        child->rect = {box.left + p.left, cursor, box.left + p.left + w, cursor + h};
        cursor += h + p.bottom;
      } else {
        const int w = child->width > 0 ? child->width : share;
        const int h = child->height > 0 ? child->height : std::max(0, box.height() - p.top - p.bottom);
        cursor += p.left;
        child->rect = {cursor, box.top + p.top, cursor + w, box.top + p.top + h};
        cursor += w + p.right;
      }
    }
    // Recursion comes after the child's rect is set, because its children are placed from that
    // rect.
    if (child->IsLayout()) ArrangeChildren(*child);
  }
}

View::View(WindowLayout layout) : layout_(std::move(layout)) {}

// Unnamed controls have an empty name, so without this check an empty search would return the
// first of them.
Control* View::Find(const std::string& name) const { return name.empty() ? nullptr : FindIn(layout_.root.get(), name); }

void View::Arrange(int width, int height) {
  width_ = width;
  height_ = height;
  Control& root = *layout_.root;
  // The root has no parent to apply its padding, so it is taken off here: width 664 with paddings
  // of 2 gives 2 to 662.
  root.rect = {root.padding.left, root.padding.top, width - root.padding.right, height - root.padding.bottom};
  if (root.IsLayout()) ArrangeChildren(root);
}

void View::Notify(const Notification& notification) {
  if (on_notify_) on_notify_(notification);
}

std::vector<Control*> View::FocusOrder() const {
  std::vector<Control*> order;
  CollectClickable(layout_.root.get(), order);
  return order;
}

Control* View::ClickableAt(int x, int y) const { return HitTest(layout_.root.get(), x, y); }

// The bounds are half open: a caption of 48 covers rows 0 to 47.
bool View::InCaption(int x, int y) const {
  return y >= 0 && y < layout_.caption_height && x >= 0 && x < width_ && ClickableAt(x, y) == nullptr;
}

void View::SetHot(Control* control) {
  if (hot_ == control) return;
  if (hot_ != nullptr) hot_->hot = false;
  hot_ = control;
  if (hot_ != nullptr) hot_->hot = true;
}

void View::SetFocus(Control* control) {
  if (focused_ == control) return;
  if (focused_ != nullptr) focused_->focused = false;
  focused_ = control;
  if (focused_ != nullptr) focused_->focused = true;
}

// The pressed control's pushed flag follows the pointer: sliding off lifts it, and sliding back
// pushes it again while the press is held.
bool View::MouseMove(int x, int y) {
  Control* const before = hot_;
  const bool pushed_before = pressed_ != nullptr && pressed_->pushed;
  Control* under = ClickableAt(x, y);
  // While a press is held, only the pressed control can be hot.
  if (pressed_ != nullptr && under != pressed_) under = nullptr;
  SetHot(under);
  if (pressed_ != nullptr) pressed_->pushed = under == pressed_;
  return before != hot_ || (pressed_ != nullptr && pushed_before != pressed_->pushed);
}

// The press itself is kept, so a pointer that returns with the button down can still complete the
// click.
bool View::MouseLeave() {
  const bool changed = hot_ != nullptr;
  SetHot(nullptr);
  if (pressed_ != nullptr) pressed_->pushed = false;
  return changed;
}

bool View::MouseDown(int x, int y) {
  Control* under = ClickableAt(x, y);
  if (under == nullptr) return false;
  pressed_ = under;
  under->pushed = true;
  SetHot(under);
  return true;
}

bool View::MouseUp(int x, int y) {
  Control* const pressed = pressed_;
  if (pressed == nullptr) return false;
  // The press is cleared before Click, so a handler that calls back into the view finds no press
  // pending.
  pressed_ = nullptr;
  pressed->pushed = false;
  // A control hidden or disabled by something else while it was held does
  // not fire.
  if (ClickableAt(x, y) == pressed) Click(pressed);
  return true;
}

bool View::KeyDown(Key key, bool shift) {
  // Built anew for each key, since handlers may have shown, hidden or disabled controls since the
  // last one.
  const std::vector<Control*> order = FocusOrder();
  // Focus that went to a control now hidden or disabled is dropped.
  if (focused_ != nullptr && std::find(order.begin(), order.end(), focused_) == order.end()) SetFocus(nullptr);
  switch (key) {
    case Key::kTab: {
      if (order.empty()) return false;
      // Tab wraps at both ends: with A, B, C, Tab on C goes to A and Shift+Tab on A goes to C.
      // With no focus, Tab starts at the first control and Shift+Tab at the last.
      auto it = std::find(order.begin(), order.end(), focused_);
      if (it == order.end()) {
        SetFocus(shift ? order.back() : order.front());
      } else if (shift) {
        SetFocus(it == order.begin() ? order.back() : *(it - 1));
      } else {
        SetFocus(it + 1 == order.end() ? order.front() : *(it + 1));
      }
      return true;
    }
    case Key::kSpace:
    case Key::kEnter:
      if (focused_ == nullptr) return false;
      // The focused control is known to be shown and enabled here, because the check above dropped
      // it otherwise.
      Click(focused_);
      return true;
    case Key::kEscape: {
      // As the close button does, when there is one to press.
      Control* close = Find("close_btn");
      if (close == nullptr || !close->Shown() || !close->enabled) return false;
      Click(close);
      return true;
    }
  }
  return false;
}

bool View::Activate(Control* control) {
  const std::vector<Control*> order = FocusOrder();
  if (control == nullptr || std::find(order.begin(), order.end(), control) == order.end()) return false;
  Click(control);
  return true;
}

// The control is read again after the handler returns, so a handler must not destroy it. The
// selection is flipped, not set: a handler that changes it itself will see its value inverted.
void View::Click(Control* control) {
  Notify({"click", control, 0});
  if (control->kind == Kind::kOption) control->selected = !control->selected;
}

std::string View::DescribeRects(int dx, int dy) const {
  std::string out;
  Describe(layout_.root.get(), dx, dy, out);
  return out;
}

}  // namespace kit
