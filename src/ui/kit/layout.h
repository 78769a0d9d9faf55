// Layout files: the XML that describes a window (size, caption band, frame,
// fonts) and its control tree. Parsed with pugixml; everything that is not
// understood is an error naming the file, the line and the reason, because a
// window built from half a layout would be worse than none.
//
// The format (one <Window> root):
//   <Window size="664,480" maxsize="664,588" caption="48" roundcorner="4"
//           shadowsize="2" shadowcolor="#FF333333">
//     <Font id="0" face="微软雅黑" size="16" bold="true"/>
//     <VerticalLayout name="main_card" bkimage="img/bkg_main.png"> ... </VerticalLayout>
//   </Window>
// Control elements: VerticalLayout, HorizontalLayout, Control, Label, Button,
// Option, Edit, Progress. Attributes per kind: see the table in layout.cpp.
// Labels and buttons default to white text; buttons centre it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/control.h"

namespace kit {

struct FontFace {
  std::string face;
  int size = 12;  // pixels
  bool bold = false;
};

struct WindowLayout {
  int width = 0, height = 0;
  int max_width = 0, max_height = 0;  // 0: no limit
  int caption_height = 0;             // the drag band at the top
  int round_corner = 0;
  int shadow_size = 0;
  std::uint32_t shadow_color = 0;
  std::vector<FontFace> fonts;  // by index
  std::unique_ptr<Control> root;
};

struct LayoutParse {
  std::optional<WindowLayout> layout;
  std::string error;  // "<file>: line N: reason" when layout is empty
};
LayoutParse ParseLayout(std::string_view file_name, std::string_view xml);

// Layout numbers are in 96-dpi units. `value` at `dpi`, rounded to the
// nearest pixel.
int ScaleForDpi(int value, int dpi);
// Every size, space, place, corner, shadow and font size of `unscaled` at
// `dpi`, written into `layout`, a layout parsed from the same file (its
// controls keep their run-time state: text, visibility, selection, value).
void ApplyDpi(const WindowLayout& unscaled, WindowLayout& layout, int dpi);

// "#AARRGGBB", "#RRGGBB" (opaque) or "0xAARRGGBB".
std::optional<std::uint32_t> ParseColor(std::string_view text);

}  // namespace kit
