#include "ui/kit/accessible.h"

#include <gtest/gtest.h>

#include "ui/kit/layout.h"

namespace kit {
namespace {

constexpr char kCard[] = R"(<Window size="300,200">
  <Font id="0" face="x" size="12"/>
  <VerticalLayout name="root">
    <HorizontalLayout height="30">
      <Control bkimage="img/logo.png" width="30"/>
      <Button name="close_btn" accname="关闭" width="30"/>
      <Label name="title" text="安装"/>
      <Label name="empty"/>
    </HorizontalLayout>
    <HorizontalLayout height="30">
      <Option name="consent" accname="同意条款" width="20"/>
      <Label name="terms" text="用户协议" link="true"/>
      <Label name="icon_link" accname="反馈" link="true" width="20"/>
    </HorizontalLayout>
    <Edit name="path" accname="安装位置" text="C:\Program Files" height="30"/>
    <Progress name="bar" accname="进度" min="0" max="200" value="90" height="10"/>
    <Button name="install_btn" text="立即安装" enabled="false" height="40"/>
    <VerticalLayout name="hidden_card" visible="false">
      <Button name="hidden_btn" text="看不见"/>
    </VerticalLayout>
  </VerticalLayout>
</Window>)";

View MakeView() {
  LayoutParse parse = ParseLayout("card.xml", kCard);
  EXPECT_TRUE(parse.layout) << parse.error;
  View view(std::move(*parse.layout));
  view.Arrange(300, 200);
  return view;
}

TEST(Accessible, ShownControlsWithRolesNamesValuesAndStates) {
  View view = MakeView();
  const auto items = AccessibleItems(view);
  struct Want {
    const char* control;
    AccessRole role;
    const char* name;
    const char* value;
    bool focusable, checked, unavailable;
  };
  const Want want[] = {
      {"close_btn", AccessRole::kPushButton, "关闭", "", true, false, false},
      {"title", AccessRole::kStaticText, "安装", "", false, false, false},
      {"consent", AccessRole::kCheckButton, "同意条款", "", true, false, false},
      {"terms", AccessRole::kLink, "用户协议", "", true, false, false},
      {"icon_link", AccessRole::kLink, "反馈", "", true, false, false},
      {"path", AccessRole::kEditableText, "安装位置", "C:\\Program Files", false, false, false},
      {"bar", AccessRole::kProgressBar, "进度", "45%", false, false, false},
      {"install_btn", AccessRole::kPushButton, "立即安装", "", false, false, true},
  };
  ASSERT_EQ(items.size(), std::size(want));
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(want[i].control);
    EXPECT_EQ(items[i].control->name, want[i].control);
    EXPECT_EQ(items[i].role, want[i].role);
    EXPECT_EQ(items[i].name, want[i].name);
    EXPECT_EQ(items[i].value, want[i].value);
    EXPECT_EQ(items[i].focusable, want[i].focusable);
    EXPECT_EQ(items[i].checked, want[i].checked);
    EXPECT_EQ(items[i].unavailable, want[i].unavailable);
    EXPECT_EQ(items[i].rect, items[i].control->rect);
    EXPECT_FALSE(items[i].focused);
  }
}

TEST(Accessible, EventsForStateNameValueFocusAndCardSwitch) {
  View view = MakeView();
  const auto start = AccessibleItems(view);
  auto index = [&](const char* name) {
    for (std::size_t i = 0; i < start.size(); ++i) {
      if (start[i].control->name == name) return static_cast<int>(i) + 1;
    }
    return -1;
  };
  EXPECT_TRUE(AccessEvents(start, start).empty());

  // Checked, enabled, new text, new value: one event each, in list order.
  view.Find("consent")->selected = true;
  view.Find("install_btn")->enabled = true;
  view.Find("title")->text = "正在安装";
  view.Find("bar")->value = 100;
  const auto changed = AccessibleItems(view);
  EXPECT_EQ(AccessEvents(start, changed),
            (std::vector<AccessEvent>{{AccessEventKind::kNameChange, index("title")},
                                      {AccessEventKind::kStateChange, index("consent")},
                                      {AccessEventKind::kValueChange, index("bar")},
                                      {AccessEventKind::kStateChange, index("install_btn")}}));

  // Tab moves the focus: its event names the newly focused item.
  ASSERT_TRUE(view.KeyDown(Key::kTab, false));
  const auto focused = AccessibleItems(view);
  EXPECT_EQ(AccessEvents(changed, focused), (std::vector<AccessEvent>{{AccessEventKind::kFocus, index("close_btn")}}));

  // Another card: the window reorders, and the focus stays where it was.
  view.Find("hidden_card")->visible = true;
  const auto switched = AccessibleItems(view);
  ASSERT_EQ(switched.size(), start.size() + 1);
  EXPECT_EQ(switched.back().name, "看不见");
  EXPECT_EQ(AccessEvents(focused, switched), (std::vector<AccessEvent>{{AccessEventKind::kReorder, 0}}));
}

}  // namespace
}  // namespace kit
