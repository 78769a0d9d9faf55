// The window's drop shadow: a layered, click-through window of its own
// behind the main one, drawn from the layout's shadow size and placed with it.
#include "ui/kit/window_win.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ui/kit/gdiplus_win.h"
#include "ui/kit/window_parts_win.h"

namespace kit {
namespace {

// Draws a soft fading border into a separate layered window and keeps it just beneath the main
// one. Creation leaves it hidden at 1x1. After that, each WM_WINDOWPOSCHANGED of the main window
// leads to a placing call, which hides it, or repaints it if the size differs from the recorded
// one, and then moves it.
constexpr const wchar_t* kShadowClass = L"zv_kit_shadow";

}  // namespace

void Window::CreateShadow() {
  if (!RegisterClassOnce(kShadowClass, DefWindowProcW)) return;
  // Owned by the main window's owner, not by the main window: an owned window stays above its
  // owner, so the shadow could not lie beneath.
  shadow_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kShadowClass,
                            L"", WS_POPUP, 0, 0, 1, 1, GetWindow(hwnd_, GW_OWNER), nullptr,
                            GetModuleHandleW(nullptr), nullptr);
}

void Window::PaintShadow(int width, int height) {
  const WindowLayout& layout = view_->layout();
  const int s = layout.shadow_size;
  const int w = width + 2 * s, h = height + 2 * s;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  // Negative height makes the rows run top-down, matching the y * w + x indexing below.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* raw = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &raw, nullptr, 0);
  if (bitmap == nullptr) return;
  auto* bits = static_cast<std::uint32_t*>(raw);
  // Alpha fades with the distance from the window's rounded frame.
  const std::uint32_t color = layout.shadow_color;
  const double top_alpha = static_cast<double>(color >> 24) * 0.45;
  const double r = layout.round_corner;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double px = x + 0.5 - s, py = y + 0.5 - s;
      // The nearest point of the frame shrunk by r; the clamp needs width and height of at least 2
      // * r. With s = 10, r = 8 and colour alpha 255, the leftmost pixel at mid-height has px =
      // -9.5 and cx = 8, so distance is 17.5 - 8 = 9.5 and alpha is 114.75 * 0.05, cut to 5.
      const double cx = std::clamp(px, r, width - r), cy = std::clamp(py, r, height - r);
      const double distance = std::hypot(px - cx, py - cy) - r;
      double a = 0;
      if (distance <= 0) {
        a = 0;  // under the window: never seen
      } else if (distance < s) {
        a = top_alpha * (1.0 - distance / s);
      }
      const auto alpha = static_cast<std::uint32_t>(a);
      // AC_SRC_ALPHA expects colour channels already multiplied by alpha.
      const auto premultiply = [&](int shift) { return (((color >> shift) & 0xFF) * alpha / 255) << shift; };
      bits[y * w + x] = (alpha << 24) | premultiply(16) | premultiply(8) | premultiply(0);
    }
  }
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, bitmap);
  RECT rect{};
  GetWindowRect(hwnd_, &rect);
  POINT origin{rect.left - s, rect.top - s};
  SIZE size{w, h};
  POINT zero{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  HDC screen = GetDC(nullptr);
  UpdateLayeredWindow(shadow_, screen, &origin, &size, memory, &zero, 0, &blend, ULW_ALPHA);
  ReleaseDC(nullptr, screen);
  // The bitmap must leave the DC before it can be deleted; the layered window keeps its own copy.
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
  // Recorded only here, so a failed bitmap is tried again at the next placing.
  shadow_width_ = width;
  shadow_height_ = height;
}

void Window::PlaceShadow() {
  if (shadow_ == nullptr) return;
  if (!IsWindowVisible(hwnd_) || IsIconic(hwnd_)) {
    ShowWindow(shadow_, SW_HIDE);
    return;
  }
  RECT rect{};
  GetWindowRect(hwnd_, &rect);
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w != shadow_width_ || h != shadow_height_) PaintShadow(w, h);
  const int s = view_->layout().shadow_size;
  // Passing hwnd_ as the insert-after window puts the shadow directly below it.
  SetWindowPos(shadow_, hwnd_, rect.left - s, rect.top - s, w + 2 * s, h + 2 * s,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

}  // namespace kit
