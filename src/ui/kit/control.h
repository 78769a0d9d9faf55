// The control tree of a window: what the layout file declares, plus the
// state the window changes at run time (text, images, visibility, hover).
// Plain data: the window thread is the only one that touches a tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kit {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const Rect&) const = default;
};

// Space around a control (outside it) or around its text (inside it):
// left, top, right, bottom.
struct Padding {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Padding&) const = default;
};

enum class Kind {
  kVertical,    // children stacked top to bottom
  kHorizontal,  // children side by side
  kControl,     // a plain picture (its background image)
  kLabel,       // text; a "link" label is clickable
  kButton,
  kOption,      // a check option: two pictures, selected or not
  kEdit,        // read-only text field
  kProgress,
};
const char* KindName(Kind kind);

enum class Align { kLeft, kCenter, kRight };
enum class VAlign { kTop, kCenter, kBottom };

// Colours are 0xAARRGGBB.
struct Control {
  Kind kind = Kind::kControl;
  std::string name;
  // What screen readers call a control that shows no text of its own (a
  // picture button, a check option beside its label, a field, a bar).
  std::string access_name;

  // Geometry. A width or height of 0 takes the parent's share.
  int width = 0;
  int height = 0;
  Padding padding;
  bool floating = false;  // placed at `pos` inside the parent, outside the flow
  Rect pos;
  bool visible = true;
  bool enabled = true;

  std::string bkimage;
  std::uint32_t bkcolor = 0;

  std::string text;
  std::uint32_t text_color = 0xFF000000;
  int font = -1;  // index into the window's fonts; -1: the first one
  Align align = Align::kLeft;
  VAlign valign = VAlign::kCenter;
  bool wordwrap = false;
  Padding text_padding;
  bool link = false;  // a label that takes clicks and keyboard focus

  // Buttons: the picture per state. Options: `normal_image` and `selected_image`.
  std::string normal_image, hot_image, pushed_image, disabled_image, selected_image;
  bool selected = false;

  // Progress bars: the track is `normal_image`, the filled part `fore_image`.
  std::string fore_image;
  int min = 0, max = 100, value = 0;
  int corner = 0;

  std::vector<std::unique_ptr<Control>> children;
  Control* parent = nullptr;

  // Run-time state, kept by the view.
  Rect rect;  // client coordinates, after the last arrangement
  bool hot = false;
  bool pushed = false;
  bool focused = false;

  bool Clickable() const { return kind == Kind::kButton || kind == Kind::kOption || (kind == Kind::kLabel && link); }
  bool IsLayout() const { return kind == Kind::kVertical || kind == Kind::kHorizontal; }
  // Visible itself and every ancestor visible.
  bool Shown() const;
  void SetImages(const std::string& normal, const std::string& hot, const std::string& pushed);
};

}  // namespace kit
