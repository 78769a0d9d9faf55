// The kit's Win32 shell under Wine: what the painter draws (read back from its
// bitmap), what bad skins do (a log line, never a crash), and the modal loop.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "support/make_zip.h"
#include "support/test_support.h"
#include "ui/kit/painter_win.h"
#include "ui/kit/skin_archive.h"
#include "ui/kit/window_win.h"

namespace kit {
namespace {

using test_support::MakeZip;

// Pictures from the shipped skin, a truncated one, and a test layout.
constexpr const char* kLayout = R"(<Window size="120,60" roundcorner="8" shadowsize="3" shadowcolor="#ff333333">
  <Font id="0" face="微软雅黑" size="16"/>
  <VerticalLayout bkcolor="#FF202020">
    <HorizontalLayout height="20">
      <Control name="good" width="16" height="16" padding="10,2,0,0" bkimage="img/select_opt.png"/>
      <Control name="missing" width="16" height="16" padding="4,2,0,0" bkimage="img/missing.png"/>
      <Control name="corrupt" width="16" height="16" padding="4,2,0,0" bkimage="img/corrupt.png"/>
      <Progress name="bar" width="40" height="6" padding="4,6,0,0" normalimage="img/process_normal.png" foreimage="img/process_light.png" value="50"/>
    </HorizontalLayout>
    <Label name="text" height="30" padding="10,0,0,0" text="测试 Ab" textcolor="#FFFFFFFF"/>
  </VerticalLayout>
</Window>)";

class KitShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // One log for the program: the process log starts once.
    static const std::filesystem::path dir = [] {
      const auto d = std::filesystem::temp_directory_path() / "zv_kit_win_test";
      std::filesystem::remove_all(d);
      base::LogStart(d, "kit");
      return d;
    }();
    dir_ = dir;
    const std::string shipped = test_support::ReadFile(ZV_SKIN_ZIP_PATH);
    auto skin = SkinArchive::Open(shipped);
    ASSERT_NE(skin, nullptr);
    const std::string opt = *skin->Read("img/select_opt.png");
    SetSkin(SkinArchive::Open(MakeZip({{"test.xml", kLayout},
                                       {"broken.xml", "<Window size='10,10'><Font id='0' face='f' size='9'/><Blink/></Window>"},
                                       {"img/select_opt.png", opt},
                                       {"img/process_normal.png", *skin->Read("img/process_normal.png")},
                                       {"img/process_light.png", *skin->Read("img/process_light.png")},
                                       {"img/corrupt.png", opt.substr(0, opt.size() / 2)}})));
    ASSERT_TRUE(StartGraphics());
  }
  void TearDown() override { SetSkin(nullptr); }

  // The log once it holds `text` (the writer is asynchronous), or as it is
  // after five seconds.
  std::string LogWith(const std::string& text) {
    std::string log;
    for (int i = 0; i < 100; ++i) {
      log = test_support::ReadFile(dir_ / "kit.log");
      if (log.find(text) != std::string::npos) break;
      Sleep(50);
    }
    return log;
  }

  std::filesystem::path dir_;
};

// Pixels of the painter's bitmap: 0xAARRGGBB, premultiplied.
std::uint32_t PixelAt(HDC dc, int x, int y) {
  DIBSECTION section{};
  GetObjectW(GetCurrentObject(dc, OBJ_BITMAP), sizeof(section), &section);
  const auto* bits = static_cast<const std::uint32_t*>(section.dsBm.bmBits);
  return bits[y * section.dsBm.bmWidth + x];
}

// A picture's variants: the one drawn for the nearest larger scale, else
// the larger one, else the picture itself. Three pictures of clearly
// different colour stand in for the variants.
TEST_F(KitShell, PainterTakesThePictureDrawnForTheNearestLargerScale) {
  const std::string shipped = test_support::ReadFile(ZV_SKIN_ZIP_PATH);
  auto skin = SkinArchive::Open(shipped);
  ASSERT_NE(skin, nullptr);
  const std::string red = *skin->Read("img/process_light.png");
  const std::string grey = *skin->Read("img/process_normal.png");
  const std::string green = *skin->Read("img/carousel_2.png");
  constexpr const char* kPick = R"(<Window size="40,20"><Font id="0" face="x" size="9"/>
    <VerticalLayout><Control name="pick" width="20" height="6" padding="10,7,0,0" bkimage="img/pick.png"/></VerticalLayout>
  </Window>)";
  struct Case {
    int dpi;
    bool with_one_and_a_half;
    const char* expect;
  };
  for (const Case& k : {Case{96, true, "red"}, Case{120, true, "green"}, Case{144, true, "green"},
                        Case{144, false, "grey"}, Case{192, true, "grey"}, Case{240, true, "grey"}}) {
    SCOPED_TRACE(k.dpi);
    std::vector<std::pair<std::string, std::string>> files{
        {"pick.xml", kPick}, {"img/pick.png", red}, {"img/@2x/pick.png", grey}};
    if (k.with_one_and_a_half) files.emplace_back("img/@1.5x/pick.png", green);
    SetSkin(SkinArchive::Open(MakeZip(files)));
    LayoutParse parse = ParseLayout("pick.xml", kPick);
    ASSERT_TRUE(parse.layout) << parse.error;
    View view(std::move(*parse.layout));
    view.Arrange(40, 20);
    Painter painter(view.layout(), k.dpi);
    HDC dc = painter.Paint(view);
    ASSERT_NE(dc, nullptr);
    const std::uint32_t p = PixelAt(dc, 20, 10);
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    const char* got = r > 0xC0 && g < 0x80 ? "red" : g > r + 0x30 ? "green" : r < 0x60 && g < 0x60 && b < 0x60 ? "grey" : "?";
    EXPECT_STREQ(got, k.expect) << std::hex << p;
  }
}

TEST_F(KitShell, PainterDrawsPicturesTextAndCornersAndSkipsBadPictures) {
  LayoutParse parse = ParseLayout("test.xml", *Skin()->Read("test.xml"));
  ASSERT_TRUE(parse.layout) << parse.error;
  View view(std::move(*parse.layout));
  view.Arrange(120, 60);
  Painter painter(view.layout(), 96);
  HDC dc = painter.Paint(view);
  ASSERT_NE(dc, nullptr);
  const std::uint32_t background = 0xFF202020;
  EXPECT_EQ(PixelAt(dc, 0, 0) >> 24, 0u) << "outside the rounded corner";
  EXPECT_EQ(PixelAt(dc, 60, 55), background);
  // The option picture: a red square (the accent) at the control's rect.
  const std::uint32_t red = PixelAt(dc, 10 + 2, 2 + 13);  // away from the white check mark
  EXPECT_GT((red >> 16) & 0xFF, 0xC0u) << std::hex << red;
  EXPECT_LT((red >> 8) & 0xFF, 0x80u) << std::hex << red;
  // Nothing is drawn for the missing and the damaged picture.
  for (const char* name : {"missing", "corrupt"}) {
    const Rect r = view.Find(name)->rect;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) ASSERT_EQ(PixelAt(dc, x, y), background) << name << " " << x << "," << y;
    }
  }
  // The progress bar: its filled half differs from its track.
  const Rect bar = view.Find("bar")->rect;
  EXPECT_NE(PixelAt(dc, bar.left + 5, bar.top + 3), PixelAt(dc, bar.right - 5, bar.top + 3));
  // Text: light pixels inside the label.
  const Rect text = view.Find("text")->rect;
  int lit = 0;
  for (int y = text.top; y < text.bottom; ++y) {
    for (int x = text.left; x < text.right; ++x) lit += ((PixelAt(dc, x, y) >> 8) & 0xFF) > 0x80;
  }
  EXPECT_GT(lit, 20) << "the label's text was drawn";
  // Painting again reuses the decoded pictures: one log line per bad picture.
  painter.Paint(view);
  const std::string log = LogWith("picture img/corrupt.png cannot be decoded");
  EXPECT_NE(log.find("skin has no entry img/missing.png"), std::string::npos) << log;
  EXPECT_NE(log.find("picture img/corrupt.png cannot be decoded"), std::string::npos) << log;
  EXPECT_EQ(log.find("picture img/corrupt.png cannot be decoded"), log.rfind("picture img/corrupt.png cannot be decoded"));
}

class TestWindow : public Window {
 public:
  explicit TestWindow(std::string file) : file_(std::move(file)) {}
  int clicks = 0;
  bool allow_close = true;

 protected:
  const wchar_t* ClassName() const override { return L"zv_kit_test_window"; }
  std::string SkinFile() const override { return file_; }
  void OnReady() override { ready = true; }
  bool OnCloseRequest(WPARAM) override { return allow_close; }

 public:
  bool ready = false;

 private:
  std::string file_;
};

// Moved to a screen of another scale: laid out again at the new DPI, in the
// size its layout units give there (a run-time size too), where suggested.
TEST_F(KitShell, AScaleChangeLaysTheWindowOutAgain) {
  TestWindow window("test.xml");
  ASSERT_TRUE(window.Create(nullptr, L"kit test", WS_POPUP, 0));
  ASSERT_EQ(window.dpi(), 96);
  window.ResizeClient(120, 90);
  const Rect text96 = window.Find("text")->rect;
  RECT suggested{30, 40, 270, 220};
  SendMessageW(window.hwnd(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(window.dpi(), 192);
  RECT r{};
  GetWindowRect(window.hwnd(), &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right - r.left, 240);
  EXPECT_EQ(r.bottom - r.top, 180);
  const Rect text192 = window.Find("text")->rect;
  EXPECT_EQ(text192, (Rect{2 * text96.left, 2 * text96.top, 2 * text96.right, 2 * text96.bottom}));
  EXPECT_EQ(window.view().layout().fonts[0].size, 32);
  SendMessageW(window.hwnd(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
  GetWindowRect(window.hwnd(), &r);
  EXPECT_EQ(r.right - r.left, 120);
  EXPECT_EQ(r.bottom - r.top, 90);
  EXPECT_EQ(window.Find("text")->rect, text96);
}

TEST_F(KitShell, ModalLoopReturnsTheCloseResultOnceTheHookAllows) {
  TestWindow window("test.xml");
  ASSERT_TRUE(window.Create(nullptr, L"kit test", WS_POPUP, 0));
  EXPECT_TRUE(window.ready);
  RECT r{};
  GetWindowRect(window.hwnd(), &r);
  EXPECT_EQ(r.right - r.left, 120);
  EXPECT_EQ(r.bottom - r.top, 60);
  window.ResizeClient(120, 90);
  GetWindowRect(window.hwnd(), &r);
  EXPECT_EQ(r.bottom - r.top, 90);
  // The shadow follows the shown window, 3 pixels out on every side.
  ShowWindow(window.hwnd(), SW_SHOWNA);
  SetWindowPos(window.hwnd(), nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Other test programs of the same Wine session show kit windows too: the
  // shadow looked for is the one of this process.
  HWND shadow = nullptr;
  for (HWND w = FindWindowExW(nullptr, nullptr, L"zv_kit_shadow", nullptr); w != nullptr && shadow == nullptr;
       w = FindWindowExW(nullptr, w, L"zv_kit_shadow", nullptr)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) shadow = w;
  }
  ASSERT_NE(shadow, nullptr);
  EXPECT_TRUE(IsWindowVisible(shadow));
  RECT s{};
  GetWindowRect(shadow, &s);
  EXPECT_EQ(s.left, 37);
  EXPECT_EQ(s.top, 47);
  EXPECT_EQ(s.right - s.left, 126);
  EXPECT_EQ(s.bottom - s.top, 96);
  ShowWindow(window.hwnd(), SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(shadow)) << "hidden with its window";
  window.allow_close = false;
  window.Close(8);
  // A refused close leaves the window; a timer then allows and closes again.
  std::thread([hwnd = window.hwnd(), &window] {
    Sleep(200);
    window.allow_close = true;
    PostMessageW(hwnd, WM_CLOSE, 2, 0);
  }).detach();
  EXPECT_EQ(window.ShowModal(), 2);
  EXPECT_FALSE(IsWindow(window.hwnd()));
}

TEST_F(KitShell, BadSkinsFailWithOneLineEach) {
  TestWindow broken("broken.xml");
  EXPECT_FALSE(broken.Create(nullptr, L"broken", WS_POPUP, 0));
  TestWindow absent("absent.xml");
  EXPECT_FALSE(absent.Create(nullptr, L"absent", WS_POPUP, 0));
  SetSkin(nullptr);
  TestWindow none("test.xml");
  EXPECT_FALSE(none.Create(nullptr, L"none", WS_POPUP, 0));
  EXPECT_EQ(SkinArchive::Open("PK\x03\x04 not really"), nullptr);
  const std::string log = LogWith("skin archive is not a zip archive");
  EXPECT_NE(log.find("[kit] layout broken.xml: line 1: unknown control kind <Blink>"), std::string::npos) << log;
  EXPECT_NE(log.find("skin has no entry absent.xml"), std::string::npos) << log;
  EXPECT_NE(log.find("window zv_kit_test_window has no skin"), std::string::npos) << log;
  EXPECT_NE(log.find("skin archive is not a zip archive"), std::string::npos) << log;
}

}  // namespace
}  // namespace kit
