// The floor of the first-paint benchmark: a program that only creates and
// shows a plain 664x480 window, then waits. Whatever it takes to appear is
// what the platform (here Wine) costs any windowed program.
#include <windows.h>

namespace {

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = Proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"zv_bare_window";
  RegisterClassW(&window_class);
  CreateWindowW(L"zv_bare_window", L"ZentrovaBareWindow", WS_POPUP | WS_VISIBLE, 100, 100, 664, 480, nullptr,
                nullptr, instance, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
