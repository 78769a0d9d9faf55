// The Win32 shell of the kit: a layered top-level window that shows a View
// (per-pixel alpha, rounded corners), turns mouse and keyboard input into the
// view's notifications, runs control timers and the modal loop. Windows and
// boxes derive from it and override the hooks.
//
// Painting is coalesced: every change marks the window dirty and one repaint
// follows when the message queue is idle, at most about 30 times a second,
// so a stream of progress messages costs a handful of paints.
//
// Threads: one window thread (the one that called Create) does everything;
// other threads reach it only through PostToWindow and PostMail, which know
// under a lock whether the window is still there.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit/accessible.h"
#include "ui/kit/view.h"

namespace kit {

// GDI+ for the process; the first window starts it.
bool StartGraphics();

// Something another thread hands to the window thread (a copy of a
// notification). Freed after the window has read it, or when the window
// goes with it still queued, or at once when there is no window.
class Mail {
 public:
  Mail();
  virtual ~Mail();
  Mail(const Mail&) = delete;
  Mail& operator=(const Mail&) = delete;
};

// What the kit made and released over the process's life: icons and mail.
// Equal pairs mean nothing leaked.
struct KitCounts {
  long icons_made = 0, icons_freed = 0;
  long mail_made = 0, mail_freed = 0;
};
KitCounts Counts();

class Painter;
class WindowAccessible;

class Window {
 public:
  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Builds the view from the skin's layout and creates the window (hidden
  // unless `style` has WS_VISIBLE), then runs OnReady. False, with one log
  // line, when there is no skin, the layout does not parse or the window
  // cannot be created.
  bool Create(HWND owner, const std::wstring& title, DWORD style, DWORD ex_style);
  // Runs messages until the window is destroyed; the owner is disabled
  // meanwhile. Returns the result given to Close (0 when none was).
  int ShowModal();
  // Asks the window to close (WM_CLOSE with `result`); the close hook decides.
  void Close(int result);

  // The window thread's view; nullptr before Create and once the window is
  // destroyed. Other threads use PostToWindow / PostMail instead.
  HWND hwnd() const { return hwnd_; }
  // Any thread: true when called on the thread that created the window.
  bool OnWindowThread() const;
  // Any thread: posts `message` to the window; false when there is none
  // (not yet created, or destroyed).
  bool PostToWindow(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  // Any thread: queues `mail` for OnMail on the window thread, in order;
  // false, the mail freed, when there is no window.
  bool PostMail(std::unique_ptr<Mail> mail);
  View& view() { return *view_; }
  Control* Find(const std::string& name) const { return view_ ? view_->Find(name) : nullptr; }

  // The client area in layout units (96 dpi), shown at the window's scale.
  void ResizeClient(int width, int height);
  // The window's scale: 96 at 100 %, 144 at 150 %, 192 at 200 %.
  int dpi() const { return dpi_; }
  // Moves a control at run time: `units` in layout units (96 dpi), kept for
  // later scale changes.
  void SetPadding(Control* control, const Padding& units);
  void CenterOnOwner();
  void SetIcon(int resource_id);
  void SetTimer(Control* control, int id, UINT period_ms);
  void KillTimer(Control* control, int id);
  // Something shown changed: repaint soon.
  void Invalidate();

 protected:
  virtual const wchar_t* ClassName() const = 0;
  virtual std::string SkinFile() const = 0;
  // The hooks.
  virtual void OnReady() {}
  virtual void OnNotify(const Notification&) {}
  // Messages from WM_USER on; return true when handled.
  virtual bool OnCustomMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }
  // WM_CLOSE: return true to let the window close.
  virtual bool OnCloseRequest(WPARAM) { return true; }
  // A piece of mail, on the window thread; freed after the call.
  virtual void OnMail(Mail&) {}

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void PaintNow();
  // The scale of the screen `window` is on (null: the primary screen).
  static int DpiOf(HWND window);
  // Lays the window out at `dpi` and places it at (left, top) in its size
  // there.
  void SetDpi(int dpi, int left, int top);
  // What changed on the screen since the last paint: the union of the old
  // and new rectangles of every control whose look changed; empty when
  // nothing did. Records the new look.
  Rect ChangedArea();
  void LogLayout();
  // The shadow: a click-through layered window of its own just below this
  // one, `shadow_size` pixels larger on every side, following its moves.
  void CreateShadow();
  void PlaceShadow();
  void PaintShadow(int width, int height);
  // The window is going: its timers and shadow go, and no thread can post
  // to it any more (queued mail is freed).
  void ReleaseWindowParts();
  void DeliverMail();
  void DestroyIcons();

  HWND hwnd_ = nullptr;
  HWND shadow_ = nullptr;
  HICON big_icon_ = nullptr, small_icon_ = nullptr;
  std::atomic<DWORD> thread_id_{0};  // the window thread, from Create on
  // What other threads reach: the window while it exists, and its mail.
  struct Mailbox {
    std::mutex lock;
    HWND hwnd = nullptr;
    std::deque<std::unique_ptr<Mail>> queue;
  };
  Mailbox mailbox_;
  int shadow_width_ = 0, shadow_height_ = 0;
  std::unique_ptr<View> view_;
  // The layout as written, in 96-dpi units; the view holds it at dpi_.
  std::unique_ptr<WindowLayout> unscaled_;
  int dpi_ = 96;
  // The client size in layout units (ResizeClient), kept across DPI changes.
  int units_width_ = 0, units_height_ = 0;
  std::unique_ptr<Painter> painter_;
  bool destroyed_ = false;
  int result_ = 0;
  bool tracking_mouse_ = false;
  bool paint_pending_ = false;
  DWORD last_paint_ = 0;
  std::map<std::pair<Control*, int>, UINT_PTR> timers_;
  std::map<UINT_PTR, std::pair<Control*, int>> timer_owners_;
  UINT_PTR next_timer_ = 0x100;
  std::string logged_layout_;
  // Each control's look and place at the last paint (see ChangedArea).
  struct Painted {
    Rect rect;
    std::string look;
  };
  std::map<const Control*, Painted> painted_;
  int painted_width_ = 0, painted_height_ = 0;
  bool log_layout_ = false;
  // The object screen readers get (WM_GETOBJECT), made on first request, and
  // the items they were last told of.
  WindowAccessible* accessible_ = nullptr;
  std::vector<AccessItem> access_items_;
  bool access_items_known_ = false;
};

}  // namespace kit
