// The window's painting: what changed since the last frame, the frame drawn
// into the layered window, and the layout line test builds read.
#include "ui/kit/window_win.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "ui/kit/accessible_win.h"
#include "ui/kit/gdiplus_win.h"
#include "ui/kit/painter_win.h"
#include "ui/kit/window_parts_win.h"

namespace kit {
namespace {

// Everything about a control that shows on the screen, as one string.
std::string LookOf(const Control& c) {
  std::string look;
  look.reserve(128);
  const auto add = [&look](const std::string& part) {
    look += part;
    look += '\x1f';
  };
  add(std::to_string(c.rect.left) + "," + std::to_string(c.rect.top) + "," + std::to_string(c.rect.right) + "," +
      std::to_string(c.rect.bottom));
  add(std::string(1, static_cast<char>('0' + c.Shown() + 2 * c.enabled + 4 * c.selected)) +
      static_cast<char>('0' + c.hot + 2 * c.pushed + 4 * c.focused));
  add(c.text);
  add(std::to_string(c.text_color) + "/" + std::to_string(c.bkcolor) + "/" + std::to_string(c.value) + "/" +
      std::to_string(c.text_padding.left) + "/" + std::to_string(c.font));
  for (const std::string* image : {&c.bkimage, &c.normal_image, &c.hot_image, &c.pushed_image, &c.disabled_image,
                                   &c.selected_image, &c.fore_image}) {
    add(*image);
  }
  return look;
}

void Collect(const Control* c, std::vector<const Control*>& out) {
  out.push_back(c);
  for (const auto& child : c->children) Collect(child.get(), out);
}

Rect Union(const Rect& a, const Rect& b) {
  if (a.width() <= 0 || a.height() <= 0) return b;
  if (b.width() <= 0 || b.height() <= 0) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

}  // namespace

Rect Window::ChangedArea() {
  std::vector<const Control*> all;
  Collect(view_->root(), all);
  Rect area;
  // The focus frame is drawn just outside its control.
  constexpr int kMargin = 3;
  const auto grown = [](const Rect& r) {
    return Rect{r.left - kMargin, r.top - kMargin, r.right + kMargin, r.bottom + kMargin};
  };
  for (const Control* c : all) {
    std::string look = LookOf(*c);
    auto [it, added] = painted_.try_emplace(c, Painted{c->rect, look});
    if (!added && it->second.look == look) continue;
    if (!added) area = Union(area, grown(it->second.rect));
    if (c->Shown() || added) area = Union(area, grown(c->rect));
    it->second = {c->rect, std::move(look)};
  }
  return area;
}

void Window::PaintNow() {
  paint_pending_ = false;
  ::KillTimer(hwnd_, kPaintTimer);
  RECT rect{};
  GetWindowRect(hwnd_, &rect);
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  // Arranged on every paint: sizes and visibility may have changed.
  view_->Arrange(w, h);
  // What screen readers are told changed since the last paint.
  std::vector<AccessItem> items = AccessibleItems(*view_);
  if (access_items_known_) {
    for (const AccessEvent& event : AccessEvents(access_items_, items)) RaiseAccessEvent(hwnd_, event);
  }
  access_items_ = std::move(items);
  access_items_known_ = true;
  // Only what changed is painted again (a progress step touches a label and
  // a bar, not the whole window); a new size paints everything.
  const bool resized = w != painted_width_ || h != painted_height_;
  Rect changed = ChangedArea();
  changed = {std::max(0, changed.left), std::max(0, changed.top), std::min(w, changed.right),
             std::min(h, changed.bottom)};
  if (!resized && (changed.width() <= 0 || changed.height() <= 0)) {
    last_paint_ = GetTickCount();
    LogLayout();
    return;
  }
  HDC source = painter_->Paint(*view_, resized ? nullptr : &changed);
  last_paint_ = GetTickCount();
  if (source == nullptr) return;
  painted_width_ = w;
  painted_height_ = h;
  POINT origin{rect.left, rect.top};
  SIZE size{w, h};
  POINT zero{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  RECT dirty{changed.left, changed.top, changed.right, changed.bottom};
  UPDATELAYEREDWINDOWINFO info{};
  info.cbSize = sizeof(info);
  info.pptDst = &origin;
  info.psize = &size;
  info.hdcSrc = source;
  info.pptSrc = &zero;
  info.pblend = &blend;
  info.dwFlags = ULW_ALPHA;
  info.prcDirty = resized ? nullptr : &dirty;
  HDC screen = GetDC(nullptr);
  info.hdcDst = screen;
  UpdateLayeredWindowIndirect(hwnd_, &info);
  ReleaseDC(nullptr, screen);
  LogLayout();
}

// Test builds read where each control is on the screen from the log, to
// click it through the X server.
void Window::LogLayout() {
  if (!log_layout_ || !IsWindowVisible(hwnd_)) return;
  RECT rect{};
  GetWindowRect(hwnd_, &rect);
  std::string line = view_->DescribeRects(rect.left, rect.top);
  if (line == logged_layout_) return;
  logged_layout_ = line;
  ZV_LOG("[kit] layout {} {}x{}: {}", base::WideToUtf8(ClassName()), rect.right - rect.left, rect.bottom - rect.top,
         line);
}

}  // namespace kit
