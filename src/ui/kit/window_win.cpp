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
#include "ui/kit/window_parts_win.h"

namespace kit {
namespace {

std::atomic<long> g_icons_made{0}, g_icons_freed{0}, g_mail_made{0}, g_mail_freed{0};

}  // namespace

// Looks the class up by name before registering it, so several windows can share one class. The
// first registration wins: a later call with the same name and another proc still returns true and
// leaves the old proc in place.
bool RegisterClassOnce(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // With this style the second press of a quick pair arrives as WM_LBUTTONDBLCLK, which Handle
  // treats like a plain press.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) != 0;
}

// The static initializer runs once, even with concurrent callers, and its result is kept: after a
// failed start, later calls return false without trying again.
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

// GetMessageW gets no window filter, so other windows of this thread keep working during the loop.
// The loop ends when Handle sets destroyed_, on WM_QUIT, or when GetMessageW fails with -1.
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
  // WM_CLOSE has already enabled the owner on the usual path. This call covers the other ways out
  // of the loop, such as a quit request, which would otherwise leave the owner disabled.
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

// Centers on the owner if it is visible and not minimized, otherwise on the work area of the
// nearest monitor. With an owner from 100 to 900 and a window 400 wide, x is 100 + (800 - 400) / 2
// = 300.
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

// Gives a (control, id) pair its own Win32 timer id, counted up from 0x100 and not reused after
// KillTimer. Calling again for a live pair keeps the id and restarts the timer with the new
// period. timers_ and timer_owners_ mirror each other and must change together.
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
  // Erased first because the iterator still supplies the id. A WM_TIMER already in the queue then
  // finds no owner and is dropped.
  timer_owners_.erase(it->second);
  timers_.erase(it);
}

void Window::Invalidate() {
  if (hwnd_ == nullptr || destroyed_ || paint_pending_) return;
  paint_pending_ = true;
  // Unsigned subtraction stays right when the tick count wraps to zero. If 10 ms have passed since
  // the last paint, the timer is set for the remaining 23; from 33 ms on, the paint message is
  // posted at once.
  const DWORD since = GetTickCount() - last_paint_;
  if (since >= kPaintInterval) {
    PostMessageW(hwnd_, kPaintMessage, 0, 0);
  } else {
    ::SetTimer(hwnd_, kPaintTimer, kPaintInterval - since, nullptr);
  }
}

}  // namespace kit
