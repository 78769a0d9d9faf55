/*
 * Checks the built skin archive against what the windows expect of it. One test parses each of the
 * four layouts and walks its control tree for missing or wrongly sized pictures, another looks up
 * pictures that are named in code, and the last arranges the main window in three states and
 * compares control rectangles. The tests share no state: each opens the archive again from the
 * path fixed at build time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ui/kit/layout.h"
#include "ui/kit/skin_archive.h"
#include "ui/kit/view.h"

namespace {

// The stream is not checked here; the callers assert that the returned archive is not null before
// using it.
std::unique_ptr<kit::SkinArchive> OpenBuiltSkin() {
  std::ifstream in(ZV_SKIN_ZIP_PATH, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return kit::SkinArchive::Open(bytes.str());
}

// Width and height from a PNG's header.
std::pair<int, int> PngSize(const std::string& png) {
  // Needs 24 bytes because the height ends at byte 23. The pair -1, -1 equals no real size, so a
  // picture that is not a PNG fails the comparison in the caller.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {-1, -1};
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // Both numbers are stored high byte first: 00 00 02 98 at byte 16 gives 2 * 256 + 152 = 664.
  return {be32(16), be32(20)};
}

void CheckPictures(const kit::SkinArchive& skin, const kit::Control& c, bool exact_sizes, const std::string& file) {
  for (const std::string* image : {&c.bkimage, &c.normal_image, &c.hot_image, &c.pushed_image, &c.disabled_image,
                                   &c.selected_image, &c.fore_image}) {
    if (image->empty()) continue;
    const auto png = skin.Read(*image);
    // A fatal assertion leaves only this call. The recursion in the parent goes on, so one missing
    // picture does not hide those of sibling controls.
    ASSERT_TRUE(png) << file << ": " << c.name << " names " << *image;
    // Progress bars are exempt, as are controls without a fixed width and height, which offer
    // nothing to compare with.
    if (exact_sizes && c.kind != kit::Kind::kProgress && c.width > 0 && c.height > 0) {
      EXPECT_EQ(PngSize(*png), std::make_pair(c.width, c.height)) << file << ": " << *image << " on " << c.name;
    }
  }
  for (const auto& child : c.children) CheckPictures(skin, *child, exact_sizes, file);
}

TEST(Skin, EveryLayoutParsesAndItsPicturesAreThereAtTheirSize) {
  const auto skin = OpenBuiltSkin();
  ASSERT_NE(skin, nullptr);
  for (const char* file : {"quillo_install_ui.xml", "quillo_install_messagebox.xml", "quillo_install_feedback_box.xml",
                           "quillo_install_sdk_ui.xml"}) {
    const auto xml = skin->Read(file);
    ASSERT_TRUE(xml) << file;
    const kit::LayoutParse parse = kit::ParseLayout(file, *xml);
    ASSERT_TRUE(parse.layout) << parse.error;
    // The SDK window shows some shared pictures at other sizes (stretched).
    CheckPictures(*skin, *parse.layout->root, std::string(file) != "quillo_install_sdk_ui.xml", file);
  }
}

TEST(Skin, PicturesTheWindowsNameInCodeAreThere) {
  const auto skin = OpenBuiltSkin();
  ASSERT_NE(skin, nullptr);
  for (const char* name :
       {"img/bkg_custom_install.png", "img/bkg_main.png", "img/expand_up_btn_normal.png", "img/expand_up_btn_hover.png",
        "img/expand_down_btn_normal.png", "img/expand_down_btn_hover.png", "img/main_app_btn_normal.png",
        "img/main_app_btn_hover.png", "img/main_app_btn_disable.png", "img/main_btn_normal.png",
        "img/main_btn_hover.png", "img/main_btn_disable.png", "img/carousel_0.png", "img/carousel_1.png",
        "img/carousel_2.png", "img/carousel_3.png", "img/carousel_enable_btn.png", "img/carousel_disable_btn.png",
        "img/app_logo_source.ico", "img/sdk_confirm_btn_normal.png", "img/sdk_confirm_btn_hover.png"}) {
    EXPECT_TRUE(skin->Contains(name)) << name;
  }
  const auto carousel = skin->Read("img/carousel_2.png");
  ASSERT_TRUE(carousel);
  EXPECT_EQ(PngSize(*carousel), std::make_pair(664, 355)) << "the display card's size";
}

// The main window's geometry that users and the tests rely on.
TEST(Skin, MainWindowPlacesItsControls) {
  const auto skin = OpenBuiltSkin();
  ASSERT_NE(skin, nullptr);
  kit::View view(std::move(*kit::ParseLayout("ui", *skin->Read("quillo_install_ui.xml")).layout));
  // Visibility and padding are set before Arrange, which computes the rectangles; a change made
  // afterwards would not show in them.
  view.Find("title_tag_label")->visible = false;
  view.Find("mini_btn")->padding = {498, 16, 0, 0};
  view.Arrange(664, 480);
  // The button is 148 wide and centred: (664 - 148) / 2 = 258, and 258 + 148 = 406.
  EXPECT_EQ(view.Find("install_btn")->rect, (kit::Rect{258, 284, 406, 326}));
  EXPECT_EQ(view.Find("mini_btn")->rect, (kit::Rect{606, 16, 622, 32}));
  EXPECT_EQ(view.Find("close_btn")->rect, (kit::Rect{638, 16, 654, 32}));
  EXPECT_EQ(view.Find("install_start_card")->rect, (kit::Rect{0, 427, 664, 449}));
  EXPECT_LE(view.Find("expand_label")->rect.right, 664);
  view.Find("custom_install_card")->visible = true;
  // The custom card needs the taller window: its path box starts at 491, below the 480 of the
  // plain view.
  view.Arrange(664, 580);
  EXPECT_EQ(view.Find("install_path_edit")->rect, (kit::Rect{32, 491, 532, 523}));
  EXPECT_EQ(view.Find("browse_btn")->rect, (kit::Rect{538, 491, 630, 523}));
  EXPECT_LE(view.Find("auto_start_option")->rect.bottom, 580);
  // Back to the short window with the cards swapped, the state the window has while installing.
  view.Find("custom_install_card")->visible = false;
  view.Find("install_start_card")->visible = false;
  view.Find("installing_card")->visible = true;
  view.Find("main_display_card")->visible = false;
  view.Find("installing_display_card")->visible = true;
  view.Arrange(664, 480);
  EXPECT_EQ(view.Find("installing_progress")->rect, (kit::Rect{32, 417, 632, 423}));
  EXPECT_EQ(view.Find("carousel_0_btn")->rect, (kit::Rect{305, 332, 317, 344}));
  EXPECT_LE(view.Find("installing_brand_hint")->rect.bottom, 480);
}

}  // namespace
