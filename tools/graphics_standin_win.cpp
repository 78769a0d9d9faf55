// Stand-in for the two graphics programs the product ships beside its main
// program, in small, honouring their contract with the installer:
//   Zentrovant.exe --check-opengl-process "<caller>"
//       measures OpenGL for real (a hidden window, a WGL context, the
//       vendor, renderer and version strings), writes the five values of
//       HKCU\SOFTWARE\Corvell\Zentrova\Env\GraphicInfo\Zentrovant.exe and
//       exits with 1000; without an OpenGL context it exits with 1.
//   opengl_checker.exe
//       exits with a code (0 unless told otherwise).
// The role follows the program's own file name. A "standin.json" beside the
// program can change the behaviour for tests:
//   {"mode": "measure" | "fail" | "hang" | "zero_version", "exit_code": N}
// ("hang" sleeps 20 s, longer than the caller waits). Each start appends a
// JSON line {"program", "args", "folder"} to "standin_calls.jsonl" beside it.
#include <windows.h>
#include <GL/gl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace {

namespace fs = std::filesystem;

struct GlFacts {
  std::string vendor, renderer, version;
  int major = 0, minor = 0;
};

bool MeasureOpengl(GlFacts& facts) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"zv_gl_probe";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                              wc.hInstance, nullptr);
  if (!window) return false;
  HDC dc = GetDC(window);
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 24;
  bool ok = false;
  const int format = ChoosePixelFormat(dc, &pfd);
  if (format && SetPixelFormat(dc, format, &pfd)) {
    if (HGLRC context = wglCreateContext(dc)) {
      if (wglMakeCurrent(dc, context)) {
        auto text = [](GLenum name) {
          const auto* s = reinterpret_cast<const char*>(glGetString(name));
          return std::string(s ? s : "");
        };
        facts.vendor = text(GL_VENDOR);
        facts.renderer = text(GL_RENDERER);
        facts.version = text(GL_VERSION);
        std::sscanf(facts.version.c_str(), "%d.%d", &facts.major, &facts.minor);
        ok = !facts.vendor.empty();
        wglMakeCurrent(nullptr, nullptr);
      }
      wglDeleteContext(context);
    }
  }
  ReleaseDC(window, dc);
  DestroyWindow(window);
  return ok;
}

void Store(const GlFacts& f) {
  const wchar_t* key = L"SOFTWARE\\Corvell\\Zentrova\\Env\\GraphicInfo\\Zentrovant.exe";
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &k, nullptr)) {
    return;
  }
  auto text = [k](const wchar_t* name, const std::string& value) {
    const std::wstring w = base::Utf8ToWide(value);
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                   static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  };
  auto number = [k](const wchar_t* name, unsigned long long value) {
    RegSetValueExW(k, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  };
  text(L"OpenglVendor", f.vendor);
  text(L"OpenglRenderer", f.renderer);
  text(L"OpenglVersion", f.version);
  number(L"OpenglMajorVersion", static_cast<unsigned long long>(f.major));
  number(L"OpenglMinorVersion", static_cast<unsigned long long>(f.minor));
  RegCloseKey(k);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t module[MAX_PATH * 2] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH * 2);
  const fs::path self(module);
  const fs::path folder = self.parent_path();

  nlohmann::json settings = nlohmann::json::object();
  if (std::ifstream f(folder / "standin.json"); f) settings = nlohmann::json::parse(f, nullptr, false);
  if (!settings.is_object()) settings = nlohmann::json::object();
  const std::string mode = settings.value("mode", "measure");

  nlohmann::json call{{"program", base::WideToUtf8(self.filename().wstring())}, {"args", nlohmann::json::array()}};
  for (int i = 1; i < argc; ++i) call["args"].push_back(base::WideToUtf8(argv[i]));
  wchar_t cwd[MAX_PATH * 2] = {};
  GetCurrentDirectoryW(MAX_PATH * 2, cwd);
  call["folder"] = base::WideToUtf8(cwd);
  std::ofstream(folder / "standin_calls.jsonl", std::ios::app) << call.dump() << "\n";

  if (mode == "hang") Sleep(20000);
  if (_wcsicmp(self.filename().c_str(), L"opengl_checker.exe") == 0) return settings.value("exit_code", 0);

  const bool check = argc >= 2 && std::wstring(argv[1]) == L"--check-opengl-process";
  if (!check) return 0;
  if (mode == "fail") return 1;
  GlFacts facts;
  if (!MeasureOpengl(facts)) return 1;
  if (mode == "zero_version") facts.major = 0;
  Store(facts);
  return 1000;
}
