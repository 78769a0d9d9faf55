#include "ui/kit/accessible.h"

#include "base/format.h"

namespace kit {
namespace {

void Collect(Control* c, const Control* focused, std::vector<AccessItem>& out) {
  if (c == nullptr || !c->visible) return;
  if (!c->IsLayout()) {
    AccessItem item;
    item.control = c;
    item.rect = c->rect;
    item.name = c->text.empty() ? c->access_name : c->text;
    item.unavailable = !c->enabled;
    bool listed = true;
    switch (c->kind) {
      case Kind::kButton:
        item.role = AccessRole::kPushButton;
        break;
      case Kind::kOption:
        item.role = AccessRole::kCheckButton;
        item.checked = c->selected;
        break;
      case Kind::kLabel:
        item.role = c->link ? AccessRole::kLink : AccessRole::kStaticText;
        listed = c->link || !item.name.empty();
        break;
      case Kind::kEdit:
        item.role = AccessRole::kEditableText;
        item.name = c->access_name;
        item.value = c->text;
        break;
      case Kind::kProgress: {
        item.role = AccessRole::kProgressBar;
        const int span = c->max - c->min;
        const int percent = span > 0 ? (c->value - c->min) * 100 / span : 0;
        item.value = base::Format("{}%", percent);
        break;
      }
      default:
        listed = false;
    }
    if (listed) {
      item.focusable = c->Clickable() && c->enabled;
      item.focused = c == focused;
      out.push_back(std::move(item));
    }
  }
  for (const auto& child : c->children) Collect(child.get(), focused, out);
}

}  // namespace

std::vector<AccessItem> AccessibleItems(const View& view) {
  std::vector<AccessItem> items;
  Collect(const_cast<View&>(view).root(), view.focused(), items);
  return items;
}

std::vector<AccessEvent> AccessEvents(const std::vector<AccessItem>& before, const std::vector<AccessItem>& after) {
  std::vector<AccessEvent> events;
  bool same_controls = before.size() == after.size();
  for (std::size_t i = 0; same_controls && i < after.size(); ++i) {
    same_controls = before[i].control == after[i].control;
  }
  if (!same_controls) {
    events.push_back({AccessEventKind::kReorder, 0});
  } else {
    for (std::size_t i = 0; i < after.size(); ++i) {
      const AccessItem &was = before[i], &is = after[i];
      const int child = static_cast<int>(i) + 1;
      if (was.checked != is.checked || was.unavailable != is.unavailable || was.focusable != is.focusable) {
        events.push_back({AccessEventKind::kStateChange, child});
      }
      if (was.name != is.name) events.push_back({AccessEventKind::kNameChange, child});
      if (was.value != is.value) events.push_back({AccessEventKind::kValueChange, child});
    }
  }
  const Control* focused_before = nullptr;
  for (const AccessItem& item : before) {
    if (item.focused) focused_before = item.control;
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i].focused && after[i].control != focused_before) {
      events.push_back({AccessEventKind::kFocus, static_cast<int>(i) + 1});
    }
  }
  return events;
}

}  // namespace kit
