#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/kit/layout.h"
#include "ui/kit/skin_archive.h"
#include "ui/kit/view.h"
#include "support/make_zip.h"

namespace kit {
namespace {

using test_support::MakeZip;

// A missing entry gives nullopt and not an empty string, so a caller can tell "not there" from
// "there but empty".
TEST(SkinArchive, ReadsEntriesAndRefusesWhatIsNotThere) {
  const std::string layout(5000, 'x');
  auto skin = SkinArchive::Open(MakeZip({{"a.xml", layout}, {"img/b.png", "PNG"}}));
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->Read("a.xml"), layout);
  EXPECT_EQ(skin->Read("img/b.png"), "PNG");
  EXPECT_TRUE(skin->Contains("img/b.png"));
  EXPECT_EQ(skin->Read("img/missing.png"), std::nullopt);
}

// Open reports failure with a null pointer for empty input, for text that is no zip and for half a
// zip. A zip keeps its central directory at the end, so cutting the second half away removes the
// list of entries.
TEST(SkinArchive, BadArchivesGiveNoSkin) {
  EXPECT_EQ(SkinArchive::Open(""), nullptr);
  EXPECT_EQ(SkinArchive::Open("this is not a zip archive at all"), nullptr);
  std::string zip = MakeZip({{"a.xml", std::string(4000, 'y')}});
  EXPECT_EQ(SkinArchive::Open(zip.substr(0, zip.size() / 2)), nullptr) << "truncated";
}

// Open succeeds although the entry's data is damaged, because the names and sizes it needs are
// intact; the damage shows when the entry is read. Read must then give nullopt, not partly wrong
// text.
TEST(SkinArchive, DamagedEntryIsRefusedNotReturned) {
  std::string text;
  // Varied lines keep the compressed stream long enough for the changed byte to fall inside it:
  // the numbers run 0, 919, 838 and so on.
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  std::string zip = MakeZip({{"a.xml", text}});
  // The deflated data starts after the 30-byte local header and the name.
  zip[30 + 5 + 10] = static_cast<char>(zip[30 + 5 + 10] ^ 0x5A);
  auto skin = SkinArchive::Open(zip);
  ASSERT_NE(skin, nullptr) << "the directory is intact";
  EXPECT_EQ(skin->Read("a.xml"), std::nullopt);
}

// The numbers are chosen so that each rule of the arrangement leaves a visible trace: fixed
// heights of 20, 30 and 6 around a row with no height, a hidden button between shown ones, and a
// floating button that has a position instead of a place in the flow.
constexpr const char* kGood = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="200,100" maxsize="200,150" caption="20" roundcorner="4" shadowsize="2" shadowcolor="#ff333333">
  <Font id="0" face="微软雅黑" size="16"/>
  <Font id="1" face="微软雅黑" size="18" bold="true"/>
  <VerticalLayout name="root" bkimage="img/bkg.png">
    <HorizontalLayout name="bar" height="20">
      <Control width="30" height="10" padding="5,5,0,0" bkimage="img/t.png"/>
      <Button name="close_btn" width="10" height="10" padding="150,5,5,0" normalimage="img/c.png"/>
    </HorizontalLayout>
    <Label name="text" height="30" padding="10,0,10,0" text="你好" textcolor="#D5D5D6" font="1" align="center"/>
    <HorizontalLayout name="row" padding="0,5,0,5">
      <Option name="opt" width="16" height="16" padding="10,2,0,0" normalimage="n.png" selectedimage="s.png"/>
      <Label name="link" width="40" link="true" text="协议"/>
      <Button name="go" width="50" padding="4,0,0,0" text="Go" enabled="false"/>
      <Button name="hidden" width="50" visible="false"/>
      <Button name="floater" float="true" pos="100,0,140,10"/>
    </HorizontalLayout>
    <Progress name="bar2" height="6" foreimage="img/l.png" normalimage="img/n.png" value="40" corner="3"/>
  </VerticalLayout>
</Window>)";

// Reads the window's own values through a reference, then moves the layout into a View to look
// controls up by name.
TEST(Layout, ParsesWindowFontsAndControls) {
  LayoutParse parse = ParseLayout("good.xml", kGood);
  ASSERT_TRUE(parse.layout) << parse.error;
  const WindowLayout& w = *parse.layout;
  EXPECT_EQ(w.width, 200);
  EXPECT_EQ(w.max_height, 150);
  EXPECT_EQ(w.caption_height, 20);
  EXPECT_EQ(w.shadow_color, 0xff333333u);
  ASSERT_EQ(w.fonts.size(), 2u);
  EXPECT_EQ(w.fonts[0].face, "微软雅黑");
  EXPECT_TRUE(w.fonts[1].bold);
  // The reference w points into parse.layout, so the checks that use it must stay above this move.
  View view(std::move(*parse.layout));
  const Control* text = view.Find("text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, "你好");
  EXPECT_EQ(text->text_color, 0xFFD5D5D6u) << "six digits are opaque";
  EXPECT_EQ(text->align, Align::kCenter);
  EXPECT_EQ(view.Find("go")->enabled, false);
  EXPECT_EQ(view.Find("go")->align, Align::kCenter) << "buttons centre their text";
  EXPECT_EQ(view.Find("link")->align, Align::kLeft);
  EXPECT_EQ(view.Find("bar2")->value, 40);
  EXPECT_EQ(view.Find("nothing"), nullptr);
}

// The bar shows how padding adds up: the picture ends at 5 + 30 = 35, and the button's left
// padding of 150 puts its edge at 185. With its width of 10 and right padding of 5 it reaches 200,
// the full width.
TEST(Layout, ArrangesFlowPaddingFloatAndHidden) {
  View view(std::move(*ParseLayout("good.xml", kGood).layout));
  view.Arrange(200, 100);
  EXPECT_EQ(view.Find("bar")->rect, (Rect{0, 0, 200, 20}));
  EXPECT_EQ(view.Find("close_btn")->rect, (Rect{185, 5, 195, 15})) << "5+30 then 150 padding";
  EXPECT_EQ(view.Find("text")->rect, (Rect{10, 20, 190, 50}));
  // The row takes what the fixed heights leave: 100 - 20 - 30 - 6 - 10.
  EXPECT_EQ(view.Find("row")->rect, (Rect{0, 55, 200, 89}));
  EXPECT_EQ(view.Find("opt")->rect, (Rect{10, 57, 26, 73}));
  EXPECT_EQ(view.Find("link")->rect, (Rect{26, 55, 66, 89})) << "no height: the row's";
  EXPECT_EQ(view.Find("go")->rect, (Rect{70, 55, 120, 89})) << "hidden siblings take no space";
  EXPECT_EQ(view.Find("floater")->rect, (Rect{100, 55, 140, 65}));
  EXPECT_EQ(view.Find("bar2")->rect, (Rect{0, 94, 200, 100}));
  // Growing the window gives the automatic row the new space.
  view.Arrange(200, 150);
  // Only the row has no fixed height, so all 50 added pixels go to it: 34 becomes 84.
  EXPECT_EQ(view.Find("row")->rect.height(), 84);
}

// Each case pairs a broken layout with a piece of the message it must give. The search is for a
// substring, so the wording around that piece may change freely; the piece itself may not.
TEST(Layout, BadLayoutsNameFileLineAndReason) {
  struct Case {
    const char* xml;
    const char* expected;
  };
  const Case cases[] = {
      {"<Window size=\"1,1\"><Font", "bad.xml: line 1:"},
      {"<Window size='10,10'>\n<Font id='0' face='f' size='9'/>\n<Blink/></Window>",
       "line 3: unknown control kind <Blink>"},
      {"<Window size='10,10'><Font id='0' face='f' size='9'/>\n\n<Label name='x' colour='#fff'/></Window>",
       "line 3: unknown attribute 'colour' on <Label>"},
      {"<Window size='10,10'><Font id='0' face='f' size='9'/><Progress text='x'/></Window>",
       "unknown attribute 'text' on <Progress>"},
      {"<Window size='10,10'><Font id='0' face='f' size='9'/><Label textcolor='#12'/></Window>",
       "bad value '#12' for 'textcolor'"},
      {"<Window size='10,10'><Font id='0' face='f' size='9'/><Label width='-4'/></Window>", "bad value '-4'"},
      {"<Window size='10,10'><Font id='0' face='f' size='9'/><Button><Label/></Button></Window>",
       "<Button> cannot hold controls"},
      {"<Window><Font id='0' face='f' size='9'/><Label/></Window>", "<Window> needs a size"},
      {"<Window size='10,10'><Label/></Window>", "declares no font"},
      {"<Window size='10,10'><Font id='1' face='f' size='9'/><Label/></Window>", "<Font> needs id"},
      {"<Layout/>", "the root element is <Layout>"},
      {"<Window size='10,10'><Font id='0' face='f' size='9'/></Window>", "holds no control"},
  };
  for (const Case& c : cases) {
    const LayoutParse parse = ParseLayout("bad.xml", c.xml);
    EXPECT_FALSE(parse.layout) << c.xml;
    EXPECT_NE(parse.error.find(c.expected), std::string::npos) << c.xml << "\n -> " << parse.error;
  }
}

// The parser counts the root control as depth 1 and accepts up to 32, so the 33rd of these 100
// layouts stops it. The XML itself is well formed, which makes the depth rule the one that fails.
TEST(Layout, DeepNestingIsRefused) {
  std::string xml = "<Window size='10,10'><Font id='0' face='f' size='9'/>";
  for (int i = 0; i < 100; ++i) xml += "<VerticalLayout>";
  for (int i = 0; i < 100; ++i) xml += "</VerticalLayout>";
  xml += "</Window>";
  const LayoutParse parse = ParseLayout("deep.xml", xml);
  EXPECT_FALSE(parse.layout);
  EXPECT_NE(parse.error.find("nested too deeply"), std::string::npos) << parse.error;
}

// A prefix is required, and after it exactly six or eight hex digits. The short three-digit form
// known from CSS is refused.
TEST(Color, Forms) {
  EXPECT_EQ(ParseColor("#ff3f3f"), 0xFFFF3F3Fu);
  EXPECT_EQ(ParseColor("#80FF3F3F"), 0x80FF3F3Fu);
  EXPECT_EQ(ParseColor("0xFFFF9595"), 0xFFFF9595u);
  EXPECT_EQ(ParseColor("ff3f3f"), std::nullopt);
  EXPECT_EQ(ParseColor("#ff3f3g"), std::nullopt);
  EXPECT_EQ(ParseColor("#fff"), std::nullopt);
}

// Gives each test its own freshly parsed and arranged view, so a test may disable or hide controls
// without affecting the next one.
class ViewInput : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_unique<View>(std::move(*ParseLayout("good.xml", kGood).layout));
    view_->Arrange(200, 100);
    // The handler runs inside the view's input call, so the log is filled by the time MouseUp or
    // KeyDown returns.
    view_->set_on_notify([this](const Notification& n) {
      // What a handler sees: an option's selection before it changes.
      log_.push_back(n.type + ":" + n.sender->name + (n.sender->kind == Kind::kOption
                                                          ? (n.sender->selected ? "(was on)" : "(was off)")
                                                          : ""));
    });
  }
  std::unique_ptr<View> view_;
  std::vector<std::string> log_;
};

// The link covers x 26 to 66 and y 55 to 89. Moving to x 150 leaves it, which clears its pushed
// look, and the release there sends nothing. The second press is released one pixel away, still
// inside the link, and counts as a click.
TEST_F(ViewInput, ClickNeedsPressAndReleaseOnTheSameControl) {
  EXPECT_TRUE(view_->MouseDown(40, 60));  // the link
  EXPECT_TRUE(view_->Find("link")->pushed);
  view_->MouseMove(150, 60);  // dragged off
  EXPECT_FALSE(view_->Find("link")->pushed);
  view_->MouseUp(150, 60);
  EXPECT_TRUE(log_.empty());
  view_->MouseDown(40, 60);
  view_->MouseUp(41, 61);
  EXPECT_EQ(log_, std::vector<std::string>{"click:link"});
}

// The handler sees the old state: the first click logs "was off" though the option is selected
// once MouseUp returns. Handlers that read the selection depend on this order.
TEST_F(ViewInput, OptionSendsClickBeforeItsSelectionChanges) {
  view_->MouseDown(15, 60);
  view_->MouseUp(15, 60);
  EXPECT_TRUE(view_->Find("opt")->selected);
  view_->MouseDown(15, 60);
  view_->MouseUp(15, 60);
  EXPECT_FALSE(view_->Find("opt")->selected);
  EXPECT_EQ(log_, (std::vector<std::string>{"click:opt(was off)", "click:opt(was on)"}));
}

// The caption is the top 20 pixels less its clickable controls: (100, 10) drags the window, (190,
// 10) lies on the close button, and (100, 30) is below the strip.
TEST_F(ViewInput, DisabledHiddenAndPlainControlsTakeNoClicks) {
  view_->MouseDown(80, 60);  // "go" is disabled
  view_->MouseUp(80, 60);
  view_->MouseDown(100, 30);  // a plain label
  view_->MouseUp(100, 30);
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(view_->InCaption(100, 10));
  EXPECT_FALSE(view_->InCaption(190, 10)) << "the close button is not a drag handle";
  EXPECT_FALSE(view_->InCaption(100, 30));
}

// Being enabled at the press is not enough; the state at the release decides, since a handler or
// timer may disable a control in between.
TEST_F(ViewInput, ControlDisabledWhileHeldDoesNotFire) {
  view_->MouseDown(190, 10);
  view_->Find("close_btn")->enabled = false;
  view_->MouseUp(190, 10);
  EXPECT_TRUE(log_.empty());
}

// Focus follows the order of the layout file. The disabled "go", the button named "hidden" and the
// plain label are left out, while the floating button keeps its turn.
TEST_F(ViewInput, KeyboardCyclesFocusAndActivatesLikeAClick) {
  const auto names = [this] {
    std::vector<std::string> out;
    for (Control* c : view_->FocusOrder()) out.push_back(c->name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"close_btn", "opt", "link", "floater"}));
  view_->KeyDown(Key::kTab, false);
  EXPECT_EQ(view_->focused()->name, "close_btn");
  view_->KeyDown(Key::kTab, false);
  view_->KeyDown(Key::kSpace, false);
  EXPECT_TRUE(view_->Find("opt")->selected);
  // From "opt", the first Shift+Tab goes back to "close_btn" and the second wraps round to the
  // last control, "floater".
  view_->KeyDown(Key::kTab, true);
  view_->KeyDown(Key::kTab, true);
  EXPECT_EQ(view_->focused()->name, "floater") << "Shift+Tab wraps";
  view_->Find("floater")->visible = false;
  view_->KeyDown(Key::kEnter, false);
  EXPECT_EQ(view_->focused(), nullptr) << "focus on a hidden control is dropped, nothing fires";
  // Escape clicks the control named "close_btn" although nothing has the focus.
  view_->KeyDown(Key::kEscape, false);
  EXPECT_EQ(log_, (std::vector<std::string>{"click:opt(was off)", "click:close_btn"}));
  view_->Find("close_btn")->visible = false;
  EXPECT_FALSE(view_->KeyDown(Key::kEscape, false)) << "no close button to press";
}

// The arguments are the screen position of the window's client origin: 1000 + 185 = 1185 and 500 +
// 5 = 505 give the button's left and top.
TEST_F(ViewInput, DescribesShownNamedControlsInScreenCoordinates) {
  const std::string rects = view_->DescribeRects(1000, 500);
  EXPECT_NE(rects.find("close_btn=1185,505,1195,515"), std::string::npos) << rects;
  EXPECT_EQ(rects.find("hidden="), std::string::npos) << rects;
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

constexpr char kScaled[] = R"(<Window size="664,480" maxsize="664,588" caption="48" roundcorner="4" shadowsize="2">
  <Font id="0" face="x" size="16"/>
  <Font id="1" face="x" size="13" bold="true"/>
  <VerticalLayout name="root">
    <HorizontalLayout height="48">
      <Button name="close_btn" float="true" pos="630,13,652,35"/>
    </HorizontalLayout>
    <Label name="title" height="30" padding="32,10,32,0" textpadding="10,0,10,0" text="安装"/>
    <Button name="install_btn" width="300" height="48" padding="182,20,0,0" text="立即安装"/>
    <Progress name="bar" width="600" height="6" padding="32,8,0,0" corner="3"/>
  </VerticalLayout>
</Window>)";

// Each number at 96, 120, 144 and 192 dpi, and what arranging gives there.
TEST(LayoutDpi, EveryNumberScalesAndArrangementFollows) {
  struct Case {
    int dpi, width, height, font0, font1, caption, corner, shadow;
    Rect install, close;
  };
  for (const Case& k : {Case{96, 664, 480, 16, 13, 48, 4, 2, {182, 108, 482, 156}, {630, 13, 652, 35}},
                        Case{120, 830, 600, 20, 16, 60, 5, 3, {228, 136, 603, 196}, {788, 16, 815, 44}},
                        Case{144, 996, 720, 24, 20, 72, 6, 3, {273, 162, 723, 234}, {945, 20, 978, 53}},
                        Case{192, 1328, 960, 32, 26, 96, 8, 4, {364, 216, 964, 312}, {1260, 26, 1304, 70}}}) {
    SCOPED_TRACE(k.dpi);
    LayoutParse unscaled = ParseLayout("s.xml", kScaled), parse = ParseLayout("s.xml", kScaled);
    ASSERT_TRUE(unscaled.layout && parse.layout) << parse.error;
    parse.layout->root->children[1]->text = "正在安装";  // run-time state survives
    ApplyDpi(*unscaled.layout, *parse.layout, k.dpi);
    const WindowLayout& l = *parse.layout;
    EXPECT_EQ(l.width, k.width);
    EXPECT_EQ(l.height, k.height);
    EXPECT_EQ(l.max_width, ScaleForDpi(664, k.dpi));
    EXPECT_EQ(l.max_height, ScaleForDpi(588, k.dpi));
    EXPECT_EQ(l.fonts[0].size, k.font0);
    EXPECT_EQ(l.fonts[1].size, k.font1);
    EXPECT_EQ(l.caption_height, k.caption);
    EXPECT_EQ(l.round_corner, k.corner);
    EXPECT_EQ(l.shadow_size, k.shadow);
    View view(std::move(*parse.layout));
    view.Arrange(k.width, k.height);
    EXPECT_EQ(view.Find("install_btn")->rect, k.install);
    EXPECT_EQ(view.Find("close_btn")->rect, k.close);
    EXPECT_EQ(view.Find("title")->text, "正在安装");
    EXPECT_EQ(view.Find("title")->text_padding, (Padding{ScaleForDpi(10, k.dpi), 0, ScaleForDpi(10, k.dpi), 0}));
    EXPECT_EQ(view.Find("bar")->corner, ScaleForDpi(3, k.dpi));
  }
}

TEST(LayoutDpi, RoundsToTheNearestPixel) {
  EXPECT_EQ(ScaleForDpi(0, 144), 0);
  EXPECT_EQ(ScaleForDpi(1, 144), 2);   // 1.5 rounds up
  EXPECT_EQ(ScaleForDpi(3, 120), 4);   // 3.75
  EXPECT_EQ(ScaleForDpi(5, 120), 6);   // 6.25
  EXPECT_EQ(ScaleForDpi(-3, 144), -5);  // -4.5: away from zero, as the positive side
  EXPECT_EQ(ScaleForDpi(664, 96), 664);
}

}  // namespace
}  // namespace kit
