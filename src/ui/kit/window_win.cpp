#include "ui/kit/window_win.h"

#include <windowsx.h>

#include <algorithm>

#include "ui/kit/gdiplus_win.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "ui/kit/accessible_win.h"
#include "ui/kit/painter_win.h"
#include "ui/kit/skin_archive.h"

namespace kit {
namespace {

// The repaint timer; control timers use ids from 0x100 on.
constexpr UINT_PTR kPaintTimer = 1;
constexpr DWORD kPaintInterval = 33;  // ms, about 30 frames a second
constexpr UINT kPaintMessage = WM_APP + 0x3F0;
constexpr UINT kMailMessage = WM_APP + 0x3F1;

std::atomic<long> g_icons_made{0}, g_icons_freed{0}, g_mail_made{0}, g_mail_freed{0};

constexpr const wchar_t* kShadowClass = L"zv_kit_shadow";

bool RegisterClassOnce(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace

bool StartGraphics() {
  static bool started = [] {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    const Gdiplus::Status status = Gdiplus::GdiplusStartup(&token, &input, nullptr);
    if (status != Gdiplus::Ok) ZV_LOG_ERROR("[kit] GDI+ cannot start, status {}", static_cast<int>(status));
    // Never shut down: windows may paint until the process ends.
    return status == Gdiplus::Ok;
  }();
  return started;
}

Mail::Mail() { ++g_mail_made; }
Mail::~Mail() { ++g_mail_freed; }

KitCounts Counts() { return {g_icons_made.load(), g_icons_freed.load(), g_mail_made.load(), g_mail_freed.load()}; }

Window::Window() { log_layout_ = std::getenv("ZV_KIT_LAYOUT_LOG") != nullptr; }

Window::~Window() {
  if (hwnd_ != nullptr && !destroyed_) {
    // The derived parts are already gone: the window procedure must not
    // reach them, so what WM_DESTROY would release is released here.
    const HWND window = hwnd_;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ReleaseWindowParts();
    destroyed_ = true;
    hwnd_ = nullptr;
    DestroyWindow(window);
  }
  DestroyIcons();
}

bool Window::OnWindowThread() const { return thread_id_.load() != 0 && thread_id_.load() == GetCurrentThreadId(); }

bool Window::PostToWindow(UINT message, WPARAM wparam, LPARAM lparam) {
  std::lock_guard hold(mailbox_.lock);
  return mailbox_.hwnd != nullptr && PostMessageW(mailbox_.hwnd, message, wparam, lparam) != FALSE;
}

bool Window::PostMail(std::unique_ptr<Mail> mail) {
  std::lock_guard hold(mailbox_.lock);
  if (mailbox_.hwnd == nullptr) return false;  // `mail` is freed on the way out
  const bool wake = mailbox_.queue.empty();
  mailbox_.queue.push_back(std::move(mail));
  // One message wakes the window for everything queued meanwhile.
  if (wake && !PostMessageW(mailbox_.hwnd, kMailMessage, 0, 0)) {
    mailbox_.queue.pop_back();
    return false;
  }
  return true;
}

void Window::DeliverMail() {
  std::deque<std::unique_ptr<Mail>> batch;
  {
    std::lock_guard hold(mailbox_.lock);
    batch.swap(mailbox_.queue);
  }
  // A handler may destroy the window: what is left then is freed unread.
  for (std::unique_ptr<Mail>& mail : batch) {
    if (destroyed_) break;
    OnMail(*mail);
    mail.reset();
  }
}

void Window::ReleaseWindowParts() {
  {
    std::lock_guard hold(mailbox_.lock);
    mailbox_.hwnd = nullptr;
    mailbox_.queue.clear();
  }
  for (const auto& [id, owner] : timer_owners_) ::KillTimer(hwnd_, id);
  ::KillTimer(hwnd_, kPaintTimer);
  if (accessible_ != nullptr) {
    // Its clients may hold it on: it answers them "disconnected" from now.
    accessible_->Detach();
    accessible_->Release();
    accessible_ = nullptr;
  }
  if (shadow_ != nullptr) {
    DestroyWindow(shadow_);
    shadow_ = nullptr;
  }
}

void Window::DestroyIcons() {
  for (HICON* icon : {&big_icon_, &small_icon_}) {
    if (*icon == nullptr) continue;
    DestroyIcon(*icon);
    ++g_icons_freed;
    *icon = nullptr;
  }
}

bool Window::Create(HWND owner, const std::wstring& title, DWORD style, DWORD ex_style) {
  const std::string file = SkinFile();
  const SkinArchive* skin = Skin();
  if (skin == nullptr) {
    ZV_LOG_ERROR("[kit] window {} has no skin to load {} from", base::WideToUtf8(ClassName()), file);
    return false;
  }
  const auto xml = skin->Read(file);
  if (!xml) return false;
  LayoutParse parse = ParseLayout(file, *xml);
  if (!parse.layout) {
    ZV_LOG_ERROR("[kit] layout {}", parse.error);
    return false;
  }
  if (!StartGraphics()) return false;
  // The numbers as written (96 dpi), kept to scale from at every DPI.
  unscaled_ = std::make_unique<WindowLayout>(std::move(*ParseLayout(file, *xml).layout));
  view_ = std::make_unique<View>(std::move(*parse.layout));
  view_->set_on_notify([this](const Notification& n) {
    OnNotify(n);
    Invalidate();
  });
  // Where the window will open: beside its owner, or on the primary screen.
  dpi_ = DpiOf(owner);
  view_->ApplyDpi(*unscaled_, dpi_);
  units_width_ = unscaled_->width;
  units_height_ = unscaled_->height;
  painter_ = std::make_unique<Painter>(view_->layout(), dpi_);
  if (!RegisterClassOnce(ClassName(), &Window::Proc)) {
    ZV_LOG_ERROR("[kit] window class {} cannot be registered: {}", base::WideToUtf8(ClassName()), GetLastError());
    return false;
  }
  const WindowLayout& layout = view_->layout();
  thread_id_ = GetCurrentThreadId();
  hwnd_ = CreateWindowExW(ex_style | WS_EX_LAYERED, ClassName(), title.c_str(), style & ~WS_VISIBLE, CW_USEDEFAULT,
                          CW_USEDEFAULT, layout.width, layout.height, owner, nullptr, GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) {
    ZV_LOG_ERROR("[kit] window {} cannot be created: {}", base::WideToUtf8(ClassName()), GetLastError());
    return false;
  }
  {
    std::lock_guard hold(mailbox_.lock);
    mailbox_.hwnd = hwnd_;
  }
  // A skinned window draws its own frame: the system caption and border go,
  // so the window is exactly the layout's size.
  SetWindowLongPtrW(hwnd_, GWL_STYLE,
                    static_cast<LONG_PTR>(GetWindowLongPtrW(hwnd_, GWL_STYLE) & ~(WS_CAPTION | WS_THICKFRAME)));
  SetWindowPos(hwnd_, nullptr, 0, 0, layout.width, layout.height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  view_->Arrange(layout.width, layout.height);
  // Per-monitor awareness: the screen it opened on may have another scale.
  if (const int actual = DpiOf(hwnd_); actual != dpi_) {
    RECT at{};
    GetWindowRect(hwnd_, &at);
    SetDpi(actual, at.left, at.top);
  }
  if (view_->layout().shadow_size > 0) CreateShadow();
  ZV_LOG("[kit] window {} created {}x{}", base::WideToUtf8(ClassName()), layout.width, layout.height);
  OnReady();
  PaintNow();
  if ((style & WS_VISIBLE) != 0) ShowWindow(hwnd_, SW_SHOWNORMAL);
  return true;
}

int Window::ShowModal() {
  if (hwnd_ == nullptr) return 0;
  const HWND owner = GetWindow(hwnd_, GW_OWNER);
  if (owner != nullptr) EnableWindow(owner, FALSE);
  MSG msg;
  while (!destroyed_) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // A quit request belongs to an outer loop: give it back.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (owner != nullptr) EnableWindow(owner, TRUE);
  return result_;
}

void Window::Close(int result) { PostToWindow(WM_CLOSE, static_cast<WPARAM>(result), 0); }

void Window::ResizeClient(int width, int height) {
  if (hwnd_ == nullptr) return;
  units_width_ = width;
  units_height_ = height;
  const int w = ScaleForDpi(width, dpi_), h = ScaleForDpi(height, dpi_);
  SetWindowPos(hwnd_, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  view_->Arrange(w, h);
  PaintNow();
}

namespace {
// The control of `tree` at the place `target` has in `live` (both trees come
// from the same file), or null.
Control* Twin(Control* live, Control* tree, const Control* target) {
  if (live == nullptr || tree == nullptr) return nullptr;
  if (live == target) return tree;
  const std::size_t n = std::min(live->children.size(), tree->children.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (Control* found = Twin(live->children[i].get(), tree->children[i].get(), target)) return found;
  }
  return nullptr;
}
}  // namespace

void Window::SetPadding(Control* control, const Padding& units) {
  if (control == nullptr || !view_ || !unscaled_) return;
  if (Control* twin = Twin(view_->root(), unscaled_->root.get(), control)) twin->padding = units;
  control->padding = {ScaleForDpi(units.left, dpi_), ScaleForDpi(units.top, dpi_), ScaleForDpi(units.right, dpi_),
                      ScaleForDpi(units.bottom, dpi_)};
  Invalidate();
}

int Window::DpiOf(HWND window) {
  // Windows 10 1607 and later answer per window (and per screen, for a
  // per-monitor aware process); earlier ones have one scale for all screens.
  using DpiForWindow = UINT(WINAPI*)(HWND);
  static const auto for_window =
      reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (window != nullptr && for_window != nullptr) {
    if (const UINT dpi = for_window(window); dpi >= 48) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi >= 48 ? dpi : 96;
}

void Window::SetDpi(int dpi, int left, int top) {
  dpi_ = dpi;
  view_->ApplyDpi(*unscaled_, dpi_);
  // Fonts and pictures are chosen for the scale: a new painter.
  painter_ = std::make_unique<Painter>(view_->layout(), dpi_);
  painted_.clear();
  painted_width_ = painted_height_ = 0;
  const int w = ScaleForDpi(units_width_, dpi_), h = ScaleForDpi(units_height_, dpi_);
  SetWindowPos(hwnd_, nullptr, left, top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  view_->Arrange(w, h);
  ZV_LOG("[kit] window {} at {} dpi: {}x{}", base::WideToUtf8(ClassName()), dpi_, w, h);
}

void Window::CenterOnOwner() {
  RECT self{}, area{};
  GetWindowRect(hwnd_, &self);
  const HWND owner = GetWindow(hwnd_, GW_OWNER);
  if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &area);
  } else {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info);
    area = info.rcWork;
  }
  const int w = self.right - self.left, h = self.bottom - self.top;
  const int x = area.left + (area.right - area.left - w) / 2;
  const int y = area.top + (area.bottom - area.top - h) / 2;
  SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::SetIcon(int resource_id) {
  if (hwnd_ == nullptr) return;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Icons of the exact sizes, ours to destroy once the window no longer
  // shows them (a shared one would be the system's, at one size).
  const auto load = [&](int size) {
    HICON icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(resource_id), IMAGE_ICON, size, size, 0));
    if (icon != nullptr) ++g_icons_made;
    return icon;
  };
  const auto replace = [&](HICON& held, WPARAM which, HICON icon) {
    if (icon == nullptr) return;
    SendMessageW(hwnd_, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    if (held != nullptr) {
      DestroyIcon(held);
      ++g_icons_freed;
    }
    held = icon;
  };
  replace(big_icon_, ICON_BIG, load(GetSystemMetrics(SM_CXICON)));
  replace(small_icon_, ICON_SMALL, load(GetSystemMetrics(SM_CXSMICON)));
}

void Window::SetTimer(Control* control, int id, UINT period_ms) {
  const auto key = std::make_pair(control, id);
  auto it = timers_.find(key);
  if (it == timers_.end()) {
    it = timers_.emplace(key, next_timer_++).first;
    timer_owners_[it->second] = key;
  }
  ::SetTimer(hwnd_, it->second, period_ms, nullptr);
}

void Window::KillTimer(Control* control, int id) {
  const auto it = timers_.find(std::make_pair(control, id));
  if (it == timers_.end()) return;
  ::KillTimer(hwnd_, it->second);
  timer_owners_.erase(it->second);
  timers_.erase(it);
}

void Window::Invalidate() {
  if (hwnd_ == nullptr || destroyed_ || paint_pending_) return;
  paint_pending_ = true;
  const DWORD since = GetTickCount() - last_paint_;
  if (since >= kPaintInterval) {
    PostMessageW(hwnd_, kPaintMessage, 0, 0);
  } else {
    ::SetTimer(hwnd_, kPaintTimer, kPaintInterval - since, nullptr);
  }
}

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

void Window::CreateShadow() {
  if (!RegisterClassOnce(kShadowClass, DefWindowProcW)) return;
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
      const double cx = std::clamp(px, r, width - r), cy = std::clamp(py, r, height - r);
      const double distance = std::hypot(px - cx, py - cy) - r;
      double a = 0;
      if (distance <= 0) {
        a = 0;  // under the window: never seen
      } else if (distance < s) {
        a = top_alpha * (1.0 - distance / s);
      }
      const auto alpha = static_cast<std::uint32_t>(a);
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
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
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
  SetWindowPos(shadow_, hwnd_, rect.left - s, rect.top - s, w + 2 * s, h + 2 * s,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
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

LRESULT CALLBACK Window::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<Window*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT Window::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  const int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
  switch (message) {
    case WM_NCCALCSIZE:
      if (wparam) return 0;  // no frame: the client area is the window
      break;
    case WM_NCHITTEST: {
      POINT p{x, y};
      ScreenToClient(hwnd_, &p);
      if (view_ && view_->InCaption(p.x, p.y)) return HTCAPTION;
      return HTCLIENT;
    }
    case WM_GETMINMAXINFO:
      if (view_ && view_->layout().max_width > 0) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMaxTrackSize = {view_->layout().max_width, view_->layout().max_height};
      }
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(lparam) == HTCLIENT && view_) {
        POINT p{};
        GetCursorPos(&p);
        ScreenToClient(hwnd_, &p);
        SetCursor(LoadCursorW(nullptr, view_->ClickableAt(p.x, p.y) ? IDC_HAND : IDC_ARROW));
        return TRUE;
      }
      break;
    case WM_MOUSEMOVE:
      if (!tracking_mouse_) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd_, 0};
        tracking_mouse_ = TrackMouseEvent(&track) != FALSE;
      }
      if (view_->MouseMove(x, y)) Invalidate();
      return 0;
    case WM_MOUSELEAVE:
      tracking_mouse_ = false;
      if (view_->MouseLeave()) Invalidate();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetCapture(hwnd_);
      if (view_->MouseDown(x, y)) Invalidate();
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd_) ReleaseCapture();
      if (view_->MouseUp(x, y)) Invalidate();
      return 0;
    case WM_KEYDOWN: {
      const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
      bool handled = false;
      switch (wparam) {
        case VK_TAB: handled = view_->KeyDown(Key::kTab, shift); break;
        case VK_SPACE: handled = view_->KeyDown(Key::kSpace, shift); break;
        case VK_RETURN: handled = view_->KeyDown(Key::kEnter, shift); break;
        case VK_ESCAPE: handled = view_->KeyDown(Key::kEscape, shift); break;
        default: break;
      }
      if (handled) Invalidate();
      return 0;
    }
    case WM_TIMER: {
      if (wparam == kPaintTimer) {
        PaintNow();
        return 0;
      }
      const auto it = timer_owners_.find(wparam);
      if (it != timer_owners_.end()) view_->Notify({"timer", it->second.first, it->second.second});
      return 0;
    }
    case WM_MOVE:
      LogLayout();
      break;
    case WM_WINDOWPOSCHANGED:
      PlaceShadow();
      break;
    case WM_CLOSE:
      if (OnCloseRequest(wparam)) {
        result_ = static_cast<int>(wparam);
        // The owner comes back before this window goes, so activation
        // returns to it rather than to another application.
        if (const HWND owner = GetWindow(hwnd_, GW_OWNER)) EnableWindow(owner, TRUE);
        DestroyWindow(hwnd_);
      }
      return 0;
    case WM_DESTROY:
      ReleaseWindowParts();
      return 0;
    case WM_DPICHANGED: {
      // Moved to a screen of another scale (or the scale changed): laid out
      // anew at the new DPI, where the system suggests.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      if (view_ && suggested != nullptr) {
        SetDpi(HIWORD(wparam), suggested->left, suggested->top);
        shadow_width_ = shadow_height_ = 0;  // painted again at the new size
        PlaceShadow();
        PaintNow();
      }
      return 0;
    }
    case WM_GETOBJECT:
      if (static_cast<LONG>(lparam) == static_cast<LONG>(OBJID_CLIENT) && view_) {
        if (accessible_ == nullptr) accessible_ = new WindowAccessible(this);
        const LRESULT reference = LresultFromObject(__uuidof(IAccessible), wparam, accessible_);
        if (reference > 0) return reference;  // else an error: the system's default object
      }
      break;
    case WM_NCDESTROY: {
      const HWND window = hwnd_;
      destroyed_ = true;
      hwnd_ = nullptr;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
      DestroyIcons();
      return result;
    }
    default:
      if (message == kPaintMessage) {
        if (paint_pending_) PaintNow();
        return 0;
      }
      if (message == kMailMessage) {
        DeliverMail();
        return 0;
      }
      if (message == WindowAccessible::kActionMessage) {
        // A screen reader's default action: the click, if the control is
        // still one that may be clicked (Activate compares, never follows).
        if (view_ && view_->Activate(reinterpret_cast<Control*>(lparam))) Invalidate();
        return 0;
      }
      if (message >= WM_USER) {
        LRESULT result = 0;
        if (OnCustomMessage(message, wparam, lparam, &result)) {
          Invalidate();
          return result;
        }
      }
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace kit
