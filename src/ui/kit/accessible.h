// What a kit window tells screen readers and UI-automation clients: the
// shown controls of its current card as a flat list of items (role, name,
// value, state, place), and the events a change between two lists calls for.
// The Win32 side (accessible_win.h) serves the list through IAccessible and
// raises the events; this part only decides.
//
// Threads: the window thread (it reads the view).
#pragma once

#include <string>
#include <vector>

#include "ui/kit/view.h"

namespace kit {

enum class AccessRole { kPushButton, kCheckButton, kLink, kStaticText, kProgressBar, kEditableText };

struct AccessItem {
  Control* control = nullptr;
  AccessRole role = AccessRole::kStaticText;
  std::string name;   // the control's text, else its layout's access name
  std::string value;  // a bar's percentage ("45%"), a field's text
  Rect rect;          // client coordinates
  bool focusable = false;
  bool focused = false;
  bool checked = false;
  bool unavailable = false;
  // A default action runs the control's click, exactly as a click does.
  bool HasAction() const { return focusable; }
  bool operator==(const AccessItem&) const = default;
};

// The items of the view, in layout order: every shown control that is
// clickable, a label with text, a field or a bar. Layout boxes and plain
// pictures are left out.
std::vector<AccessItem> AccessibleItems(const View& view);

// The system's accessibility events, by what they say.
enum class AccessEventKind { kFocus, kStateChange, kNameChange, kValueChange, kReorder };
struct AccessEvent {
  AccessEventKind kind;
  int child;  // 1-based index into the new list; 0: the window itself
  bool operator==(const AccessEvent&) const = default;
};

// What changed from `before` to `after`: another set of controls (a card
// switch) is one reorder of the window; otherwise a state (checked,
// unavailable), name or value change per item. A focus that moved to an
// item, in either case, is its focus event, last.
std::vector<AccessEvent> AccessEvents(const std::vector<AccessItem>& before, const std::vector<AccessItem>& after);

}  // namespace kit
