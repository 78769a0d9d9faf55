#include "ui/install_window_logic.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(InstallWindowTexts, FormatsAndFailureChoice) {
  EXPECT_EQ(DownloadingText(59.0, "Zentrova组件"), "59.00% 正在下载Zentrova组件，请稍候...");
  EXPECT_EQ(InstallingText("安装", ComponentDisplayName(2)), "正在安装虚拟化组件，请稍候...");
  EXPECT_EQ(ComponentDisplayName(std::nullopt), "Zentrova组件");
  const struct {
    int ui, code;
    const char* text;
  } cases[] = {{0, 1, "网络下载失败，请检查网络后重新安装"}, {0, 2, "网络下载失败，请检查网络后重新安装"},
               {0, 6, "网络下载失败，请检查网络后重新安装"}, {0, 5, "安装失败，请重试"},
               {0, 102, "安装失败，请重试"},               {1, 2, "安装失败，请重新尝试下载"}};
  for (const auto& c : cases) EXPECT_EQ(FailureText(static_cast<base::InstallUi>(c.ui), c.code), c.text) << c.ui << "/" << c.code;
}

TEST(InstallWindowTexts, AppProgressWeighsTheEnginePart) {
  // 0.5 of the remaining 0.82 is 0.41; with the engine's 0.18 that makes 59 percent.
  EXPECT_DOUBLE_EQ(*AppDownloadPercent("0.5", 0.18), 59.0);
  // With a weight of 1 the app has no share left, so even a fraction of 0 shows 100.
  EXPECT_DOUBLE_EQ(*AppDownloadPercent("0", 1.0), 100.0);
  EXPECT_EQ(AppDownloadPercent("half", 0.18), std::nullopt);
  EXPECT_EQ(AppDownloadPercent("", 0.18), std::nullopt);
  // This text is a readable number but overflows a double, so it is refused by the range check and
  // not for lack of digits as in the two lines above.
  EXPECT_EQ(AppDownloadPercent("1e999", 0.18), std::nullopt);
}

TEST(Carousel, AllReadyOrTheSkinsPictures) {
  std::vector<config::CarouselImage> images(4);
  for (int i = 0; i < 4; ++i) {
    images[i].ready = true;
    images[i].local_path = L"C:\\t\\carousel_" + std::to_wstring(i) + L".png";
  }
  EXPECT_EQ(CarouselPicture(2, images), "C:\\t\\carousel_2.png");
  // Only the last picture fails, yet the loop expects the skin's file for all four indexes,
  // including the three that are ready.
  images[3].ready = false;  // one failed download
  for (int i = 0; i < 4; ++i) EXPECT_EQ(CarouselPicture(i, images), "img/carousel_" + std::to_string(i) + ".png");
  // Shrinking the list drops the failed picture, so the two left are all ready. Index 1 then uses
  // its file, and index 2 falls back only because the list is too short.
  images.resize(2);
  images[0].ready = images[1].ready = true;
  EXPECT_EQ(CarouselPicture(1, images), "C:\\t\\carousel_1.png");
  EXPECT_EQ(CarouselPicture(2, images), "img/carousel_2.png") << "fewer pictures than dots";
  // An empty list counts as all ready, so this case rests on the size check alone.
  EXPECT_EQ(CarouselPicture(0, {}), "img/carousel_0.png");
}

TEST(SwitchCard, Table) {
  EXPECT_FALSE(PlanSwitchCard("installing_card", "installing_card", false).changes);
  // There is no way back from the completion card, so this pair yields an empty plan.
  EXPECT_FALSE(PlanSwitchCard("install_complete_card", "install_start_card", false).changes);
  const CardSwitch expand = PlanSwitchCard("install_start_card", "custom_install_card", false);
  EXPECT_EQ(expand.resize_height, 580);
  EXPECT_EQ(expand.background, "img/bkg_custom_install.png");
  EXPECT_EQ(expand.expand_images, 1);
  EXPECT_EQ(expand.report_custom, 1);
  // Nothing is hidden when the browse rows stay; the plan below hides both and is 52 lower, 528
  // against 580.
  EXPECT_TRUE(expand.hide.empty());
  const CardSwitch brand = PlanSwitchCard("install_start_card", "custom_install_card", true);
  EXPECT_EQ(brand.resize_height, 528);
  EXPECT_EQ(brand.hide, (std::vector<std::string>{"browse_label", "browse_layout"}));
  const CardSwitch collapse = PlanSwitchCard("custom_install_card", "install_start_card", false);
  EXPECT_EQ(collapse.resize_height, 480);
  EXPECT_EQ(collapse.expand_images, -1);
  EXPECT_EQ(collapse.report_custom, -1);
  const CardSwitch start = PlanSwitchCard("install_start_card", "installing_card", false);
  // 0 asks for no resize, since the start card already has the normal height.
  EXPECT_EQ(start.resize_height, 0);
  EXPECT_TRUE(start.start_carousel && start.report_start_end);
  EXPECT_EQ(start.report_custom, 0);
  const CardSwitch from_custom = PlanSwitchCard("custom_install_card", "installing_card", false);
  // Coming from the custom card, the window must shrink back to 480 and the custom card's report
  // must be closed with -1.
  EXPECT_EQ(from_custom.resize_height, 480);
  EXPECT_EQ(from_custom.report_custom, -1);
  // The third entry is the custom card itself, hidden along with the main display and the start
  // card.
  EXPECT_EQ(from_custom.hide.size(), 3u);
  const CardSwitch done = PlanSwitchCard("installing_card", "install_complete_card", false);
  EXPECT_TRUE(done.stop_carousel && done.show_complete);
  EXPECT_EQ(done.report_installing, -1);
}

TEST(BrowseAdvice, Table) {
  // The file system is acceptable here, so the refusal comes from the USB flag alone; the FAT32
  // case below is the reverse.
  const FolderAdvice usb = AdviseInstallFolder(L'E', true, "NTFS", 0, {});
  EXPECT_FALSE(usb.accept);
  EXPECT_EQ(usb.box_card, "removeable_tip_card");
  EXPECT_NE(usb.box_text.find("该目录所在的E盘"), std::string::npos);
  EXPECT_FALSE(AdviseInstallFolder(L'D', false, "FAT32", 0, {}).accept);
  // The mixed case shows that the name is compared without regard to case. With a preferred drive
  // of 0 there is no tip either.
  const FolderAdvice refs = AdviseInstallFolder(L'D', false, "ReFS", 0, {});
  EXPECT_TRUE(refs.accept);
  EXPECT_TRUE(refs.box_card.empty());
  // D is missing from the list of solid-state drives and C is preferred, so the folder is accepted
  // and the text names both drives.
  const FolderAdvice hdd = AdviseInstallFolder(L'D', false, "ntfs", L'C', {L'C'});
  EXPECT_TRUE(hdd.accept) << "the path stays, with advice";
  EXPECT_EQ(hdd.box_card, "install_ssd_tip_card");
  EXPECT_NE(hdd.box_text.find("机械硬盘D盘"), std::string::npos);
  EXPECT_NE(hdd.box_text.find("固态硬盘C盘"), std::string::npos);
  EXPECT_TRUE(AdviseInstallFolder(L'D', false, "NTFS", L'C', {L'C', L'D'}).box_card.empty()) << "D is a solid-state drive";
  // The chosen drive is the preferred one, so there is nothing better to suggest.
  EXPECT_TRUE(AdviseInstallFolder(L'C', false, "NTFS", L'C', {L'C'}).box_card.empty());
}

TEST(SdkTexts, ActionWordAndTexts) {
  // Type 4 lies just past the two special values and shows that the other word does not apply to
  // everything above 1.
  for (int type : {0, 1, 4}) EXPECT_EQ(SdkActionWord(type), "安装") << type;
  for (int type : {2, 3}) EXPECT_EQ(SdkActionWord(type), "运行") << type;
  EXPECT_EQ(SdkStartTitle("运行", "Demo Game"), "是否运行【Demo Game】");
  EXPECT_EQ(SdkStartContent("Demo Game"), "电脑上运行【Demo Game】需由CorvellZentrova提供移动应用引擎服务");
  EXPECT_EQ(SdkInstallingTitle("安装", "Demo Game"), "【Demo Game】安装中");
  EXPECT_EQ(SdkInstallingContent(), "移动应用引擎服务由CorvellZentrova提供");
}

}  // namespace
}  // namespace ui
