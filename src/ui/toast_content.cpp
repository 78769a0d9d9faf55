/*
 * Pure string building for a toast: the sender's name, the XML document and the shortcut path.
 * Nothing here calls the system, so the results depend on the arguments alone. Title and body go
 * through the same escaper before they are joined into the fixed markup.
 */
#include "ui/toast_content.h"

namespace ui {
namespace {

constexpr wchar_t kDisplayName[] = L"CorvellZentrova";

std::wstring EscapeXml(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      // The input is walked once and the output is never rescanned, so the ampersand of an
      // inserted entity is not escaped a second time.
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::wstring ToastAppName() { return std::wstring(kDisplayName) + L"安装器"; }

std::wstring BuildToastXml(const std::wstring& title, const std::wstring& body) {
  return L"<toast duration=\"long\" scenario=\"default\"><visual><binding template=\"ToastImageAndText03\">"
         L"<image id=\"1\" src=\"\" hint-crop=\"square\"/>"
         L"<text id=\"1\">" + EscapeXml(title) + L"</text>"
         L"<text id=\"2\">" + EscapeXml(body) + L"</text>"
         L"</binding></visual><audio src=\"ms-winsoundevent:Notification.Default\" loop=\"false\" silent=\"false\"/>"
         L"</toast>";
}

std::wstring ToastShortcutPath(const std::wstring& appdata, const std::wstring& app_name) {
  if (appdata.empty()) return L"";
  std::wstring path = appdata + L"\\Microsoft\\Windows\\Start Menu\\Programs\\" + app_name + L".lnk";
  // The limit leaves room for the terminating null: 259 characters is the longest path returned.
  return path.size() < 260 ? path : L"";
}

}  // namespace ui
