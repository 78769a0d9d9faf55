// The window procedure: the messages a kit window answers (input, focus,
// timers, DPI, accessibility, the kit's repaint and mail) and how each is
// handed to the window's handlers.
#include "ui/kit/window_win.h"

#include <windowsx.h>

#include <algorithm>

#include "base/log.h"
#include "ui/kit/accessible_win.h"
#include "ui/kit/window_parts_win.h"

namespace kit {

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
