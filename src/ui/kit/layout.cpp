#include "ui/kit/layout.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>

#include "base/format.h"

namespace kit {
namespace {

// A layout deeper than this is not a window anyone drew; the limit keeps a
// hostile file from exhausting the stack.
constexpr int kMaxDepth = 32;

// The offset counts bytes from the start of the XML, as pugixml reports it. Readers pass it up
// unchanged, so they need neither the text nor the file name; LineOf turns it into a line.
struct ParseError {
  std::ptrdiff_t offset;
  std::string reason;
};

// The whole text must be one decimal number. from_chars takes a leading minus but no plus sign or
// spaces, the check against end refuses "12px", and a number too large for int comes back as an
// error.
std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return value;
}

// "a,b,c,d" (with `count` numbers); each within [-100000, 100000].
std::optional<std::vector<int>> ParseInts(std::string_view text, std::size_t count) {
  std::vector<int> values;
  std::size_t start = 0;
  // Each turn reads up to the next comma, and the piece without one is the last. An empty piece
  // does not read as a number, so "1,,2" and "1,2," are both refused.
  while (true) {
    const std::size_t comma = text.find(',', start);
    const auto one = ParseInt(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!one || *one < -100000 || *one > 100000) return std::nullopt;
    values.push_back(*one);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (values.size() != count) return std::nullopt;
  return values;
}

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

// Sizes run from 0 to 10000. Zero is allowed because a width or height of 0 means the parent's
// share.
std::optional<int> ParseSize(std::string_view text) {
  const auto v = ParseInt(text);
  if (!v || *v < 0 || *v > 10000) return std::nullopt;
  return v;
}

// A setter returns false when the value does not read.
using Setter = std::function<bool(Control&, std::string_view)>;

// The setter makers below bind a member of Control and return a function that writes it when the
// value reads and leaves it alone otherwise. ReadControl turns a false result into the "bad value"
// error.
Setter SizeSetter(int Control::*member) {
  return [member](Control& c, std::string_view v) {
    const auto n = ParseSize(v);
    if (n) c.*member = *n;
    return n.has_value();
  };
}
// Unlike SizeSetter this takes negative numbers, which a progress bar's min, max and value may be.
Setter IntSetter(int Control::*member) {
  return [member](Control& c, std::string_view v) {
    const auto n = ParseInt(v);
    if (n) c.*member = *n;
    return n.has_value();
  };
}
// Any text will do, so this setter cannot fail. It copies the value because the view points into
// memory of the pugixml document, which is gone when ParseLayout returns.
Setter TextSetter(std::string Control::*member) {
  return [member](Control& c, std::string_view v) {
    c.*member = std::string(v);
    return true;
  };
}
Setter BoolSetter(bool Control::*member) {
  return [member](Control& c, std::string_view v) {
    const auto b = ParseBool(v);
    if (b) c.*member = *b;
    return b.has_value();
  };
}
Setter ColorSetter(std::uint32_t Control::*member) {
  return [member](Control& c, std::string_view v) {
    const auto color = ParseColor(v);
    if (color) c.*member = *color;
    return color.has_value();
  };
}
Setter PaddingSetter(Padding Control::*member) {
  return [member](Control& c, std::string_view v) {
    // "l,t,r,b" or "l,t" (right and bottom 0).
    auto four = ParseInts(v, 4);
    // Four numbers are tried first, then two: "10,2" becomes left 10, top 2, right 0, bottom 0.
    // One or three numbers fail both attempts.
    if (!four) {
      const auto two = ParseInts(v, 2);
      if (!two) return false;
      four = std::vector<int>{(*two)[0], (*two)[1], 0, 0};
    }
    c.*member = {(*four)[0], (*four)[1], (*four)[2], (*four)[3]};
    return true;
  };
}

const std::map<std::string, Setter, std::less<>>& CommonAttributes() {
  static const auto* table = new std::map<std::string, Setter, std::less<>>{
      {"name", TextSetter(&Control::name)},
      {"accname", TextSetter(&Control::access_name)},
      {"width", SizeSetter(&Control::width)},
      {"height", SizeSetter(&Control::height)},
      {"padding", PaddingSetter(&Control::padding)},
      {"float", BoolSetter(&Control::floating)},
      {"pos",
       [](Control& c, std::string_view v) {
         const auto p = ParseInts(v, 4);
         if (!p || (*p)[2] < (*p)[0] || (*p)[3] < (*p)[1]) return false;
         c.pos = {(*p)[0], (*p)[1], (*p)[2], (*p)[3]};
         return true;
       }},
      {"visible", BoolSetter(&Control::visible)},
      {"enabled", BoolSetter(&Control::enabled)},
      {"bkimage", TextSetter(&Control::bkimage)},
      {"bkcolor", ColorSetter(&Control::bkcolor)},
  };
  return *table;
}

const std::map<std::string, Setter, std::less<>>& TextAttributes() {
  static const auto* table = new std::map<std::string, Setter, std::less<>>{
      {"text", TextSetter(&Control::text)},
      {"textcolor", ColorSetter(&Control::text_color)},
      {"font",
       [](Control& c, std::string_view v) {
         const auto n = ParseInt(v);
         // A file cannot write -1, the value for the window's first font; leaving the attribute
         // out gives it.
         if (!n || *n < 0 || *n > 64) return false;
         c.font = *n;
         return true;
       }},
      {"align",
       [](Control& c, std::string_view v) {
         if (v == "left") c.align = Align::kLeft;
         else if (v == "center") c.align = Align::kCenter;
         else if (v == "right") c.align = Align::kRight;
         else return false;
         return true;
       }},
      {"valign",
       [](Control& c, std::string_view v) {
         if (v == "top") c.valign = VAlign::kTop;
         else if (v == "center") c.valign = VAlign::kCenter;
         else if (v == "bottom") c.valign = VAlign::kBottom;
         else return false;
         return true;
       }},
      {"wordwrap", BoolSetter(&Control::wordwrap)},
      {"textpadding", PaddingSetter(&Control::text_padding)},
  };
  return *table;
}

// Shared by buttons and options. Progress bars accept "normalimage" too, but from their own table,
// since they have no hot or pushed picture.
const std::map<std::string, Setter, std::less<>>& StateImageAttributes() {
  static const auto* table = new std::map<std::string, Setter, std::less<>>{
      {"normalimage", TextSetter(&Control::normal_image)},
      {"hotimage", TextSetter(&Control::hot_image)},
      {"pushedimage", TextSetter(&Control::pushed_image)},
      {"disabledimage", TextSetter(&Control::disabled_image)},
  };
  return *table;
}

// Looks the attribute up in the tables that apply to `kind`.
const Setter* FindSetter(Kind kind, std::string_view name) {
  static const std::map<std::string, Setter, std::less<>> kLink{{"link", BoolSetter(&Control::link)}};
  static const std::map<std::string, Setter, std::less<>> kOption{
      {"selectedimage", TextSetter(&Control::selected_image)}, {"selected", BoolSetter(&Control::selected)}};
  static const std::map<std::string, Setter, std::less<>> kProgress{
      {"normalimage", TextSetter(&Control::normal_image)}, {"foreimage", TextSetter(&Control::fore_image)},
      {"min", IntSetter(&Control::min)},   {"max", IntSetter(&Control::max)},
      {"value", IntSetter(&Control::value)}, {"corner", SizeSetter(&Control::corner)}};
  // No name occurs twice among the tables of one kind, so the order of the search does not matter.
  // Keep it so when adding an attribute, or the later entry would be hidden by the earlier one.
  std::vector<const std::map<std::string, Setter, std::less<>>*> tables{&CommonAttributes()};
  // A new Kind needs a case here; without one it would accept just the common attributes.
  switch (kind) {
    case Kind::kVertical:
    case Kind::kHorizontal:
    case Kind::kControl:
      break;
    case Kind::kLabel:
      tables.push_back(&TextAttributes());
      tables.push_back(&kLink);
      break;
    case Kind::kButton:
      tables.push_back(&TextAttributes());
      tables.push_back(&StateImageAttributes());
      break;
    case Kind::kOption:
      tables.push_back(&TextAttributes());
      tables.push_back(&StateImageAttributes());
      tables.push_back(&kOption);
      break;
    case Kind::kEdit:
      tables.push_back(&TextAttributes());
      break;
    case Kind::kProgress:
      tables.push_back(&kProgress);
      break;
  }
  for (const auto* table : tables) {
    const auto it = table->find(name);
    if (it != table->end()) return &it->second;
  }
  return nullptr;
}

// Element names are matched exactly, including case. KindName holds the same names for the other
// direction, so a new kind must be added to both.
std::optional<Kind> KindOf(std::string_view element) {
  static const std::map<std::string, Kind, std::less<>> kKinds{
      {"VerticalLayout", Kind::kVertical}, {"HorizontalLayout", Kind::kHorizontal}, {"Control", Kind::kControl},
      {"Label", Kind::kLabel},             {"Button", Kind::kButton},               {"Option", Kind::kOption},
      {"Edit", Kind::kEdit},               {"Progress", Kind::kProgress}};
  const auto it = kKinds.find(element);
  if (it == kKinds.end()) return std::nullopt;
  return it->second;
}

// Fills out from one element and then from its children. The kind has to be known first, because
// it selects both the defaults and the attribute tables. On an error out may be partly filled, and
// the callers drop it.
std::optional<ParseError> ReadControl(const pugi::xml_node& node, int depth, Control& out) {
  // Checked before anything else, so the recursion ends one level past the limit however deep the
  // document is.
  if (depth > kMaxDepth) return ParseError{node.offset_debug(), "controls nested too deeply"};
  const auto kind = KindOf(node.name());
  if (!kind) return ParseError{node.offset_debug(), base::Format("unknown control kind <{}>", node.name())};
  out.kind = *kind;
  // Defaults before the attributes: light text; a button centres its text.
  if (*kind == Kind::kButton || *kind == Kind::kLabel) out.text_color = 0xFFFFFFFF;
  if (*kind == Kind::kButton) out.align = Align::kCenter;
  // Runs after the defaults so that an attribute in the file wins over them. An error gives the
  // offset of the element, since pugixml keeps none for attributes; the line named is the
  // element's even if the attribute stands further down.
  for (const pugi::xml_attribute& attribute : node.attributes()) {
    const Setter* setter = FindSetter(*kind, attribute.name());
    if (setter == nullptr) {
      return ParseError{node.offset_debug(),
                        base::Format("unknown attribute '{}' on <{}>", attribute.name(), node.name())};
    }
    if (!(*setter)(out, attribute.value())) {
      return ParseError{node.offset_debug(), base::Format("bad value '{}' for '{}' on <{}>", attribute.value(),
                                                          attribute.name(), node.name())};
    }
  }
  for (const pugi::xml_node& child : node.children()) {
    // Text between elements arrives as nodes of its own and is skipped, not refused.
    if (child.type() != pugi::node_element) continue;
    if (!out.IsLayout()) {
      return ParseError{child.offset_debug(), base::Format("<{}> cannot hold controls", node.name())};
    }
    auto control = std::make_unique<Control>();
    // The child keeps a plain pointer to its parent. That holds because every control lives in its
    // own heap block: growing the children vector or moving the whole layout moves the owning
    // pointers, not the controls.
    control->parent = &out;
    if (auto error = ReadControl(child, depth + 1, *control)) return error;
    out.children.push_back(std::move(control));
  }
  return std::nullopt;
}

// Attributes are read before children, so a bad window attribute is reported ahead of any error
// inside. Fonts and the root control may come in any order.
std::optional<ParseError> ReadWindow(const pugi::xml_node& window, WindowLayout& out) {
  for (const pugi::xml_attribute& attribute : window.attributes()) {
    const std::string_view name = attribute.name();
    const std::string_view value = attribute.value();
    bool ok = true;
    if (name == "size" || name == "maxsize") {
      const auto v = ParseInts(value, 2);
      // ParseInts lets negative numbers through, so the range is checked again here. Zero passes
      // for both attributes; for "size" it is refused after the loop.
      ok = v && (*v)[0] >= 0 && (*v)[1] >= 0 && (*v)[0] <= 10000 && (*v)[1] <= 10000;
      if (ok) {
        (name == "size" ? out.width : out.max_width) = (*v)[0];
        (name == "size" ? out.height : out.max_height) = (*v)[1];
      }
    } else if (name == "caption" || name == "roundcorner" || name == "shadowsize") {
      const auto v = ParseSize(value);
      ok = v.has_value();
      if (ok) (name == "caption" ? out.caption_height : name == "roundcorner" ? out.round_corner : out.shadow_size) = *v;
    } else if (name == "shadowcolor") {
      const auto color = ParseColor(value);
      ok = color.has_value();
      if (ok) out.shadow_color = *color;
    } else {
      return ParseError{window.offset_debug(), base::Format("unknown attribute '{}' on <Window>", name)};
    }
    if (!ok) return ParseError{window.offset_debug(), base::Format("bad value '{}' for '{}' on <Window>", value, name)};
  }
  if (out.width <= 0 || out.height <= 0) return ParseError{window.offset_debug(), "<Window> needs a size"};
  for (const pugi::xml_node& child : window.children()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) == "Font") {
      const auto id = ParseInt(child.attribute("id").value());
      const auto size = ParseSize(child.attribute("size").value());
      const std::string_view bold = child.attribute("bold").value();
      // The id must equal the number of fonts read so far: 0 for the first, 1 for the second. This
      // makes an id the index into the fonts vector, which is what a control's font number means.
      // A missing attribute reads as an empty string, so a missing id or size fails, while a
      // missing bold means false.
      if (!id || *id != static_cast<int>(out.fonts.size()) || !size || child.attribute("face").empty() ||
          (!bold.empty() && !ParseBool(bold))) {
        return ParseError{child.offset_debug(), "<Font> needs id (in order), face and size"};
      }
      for (const pugi::xml_attribute& a : child.attributes()) {
        const std::string_view n = a.name();
        if (n != "id" && n != "face" && n != "size" && n != "bold") {
          return ParseError{child.offset_debug(), base::Format("unknown attribute '{}' on <Font>", n)};
        }
      }
      out.fonts.push_back({child.attribute("face").value(), *size, bold == "true"});
      continue;
    }
    if (out.root) return ParseError{child.offset_debug(), "<Window> holds more than one root control"};
    out.root = std::make_unique<Control>();
    if (auto error = ReadControl(child, 1, *out.root)) return error;
  }
  // Tested before the fonts, so a window with neither reports the missing control.
  if (!out.root) return ParseError{window.offset_debug(), "<Window> holds no control"};
  if (out.fonts.empty()) return ParseError{window.offset_debug(), "<Window> declares no font"};
  return std::nullopt;
}

int LineOf(std::string_view xml, std::ptrdiff_t offset) {
  if (offset < 0) return 0;
  const auto end = xml.begin() + std::min<std::ptrdiff_t>(offset, static_cast<std::ptrdiff_t>(xml.size()));
  return 1 + static_cast<int>(std::count(xml.begin(), end, '\n'));
}

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kVertical: return "VerticalLayout";
    case Kind::kHorizontal: return "HorizontalLayout";
    case Kind::kControl: return "Control";
    case Kind::kLabel: return "Label";
    case Kind::kButton: return "Button";
    case Kind::kOption: return "Option";
    case Kind::kEdit: return "Edit";
    case Kind::kProgress: return "Progress";
  }
  // Reached only by a value outside the enum.
  return "?";
}

// The prefix is cut off first because from_chars does not accept "0x" itself. Eight digits at most
// always fit in 32 bits.
std::optional<std::uint32_t> ParseColor(std::string_view text) {
  std::string_view digits;
  if (text.starts_with("#")) {
    digits = text.substr(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    digits = text.substr(2);
  } else {
    return std::nullopt;
  }
  if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  // Six digits carry no alpha, so full opacity is put in: "#D5D5D6" reads as 0x00D5D5D6 and
  // becomes 0xFFD5D5D6.
  if (digits.size() == 6) value |= 0xFF000000u;
  return value;
}

// Sets either the layout or the error, not both. Reading goes into a local WindowLayout that is
// moved into the result at the very end, so a caller does not get a half-read window. Naming the
// encoding as UTF-8 keeps pugixml from converting the text, so its offsets match positions in xml.
LayoutParse ParseLayout(std::string_view file_name, std::string_view xml) {
  LayoutParse result;
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    result.error = base::Format("{}: line {}: {}", file_name, LineOf(xml, parsed.offset), parsed.description());
    return result;
  }
  const pugi::xml_node window = document.document_element();
  if (std::string_view(window.name()) != "Window") {
    result.error = base::Format("{}: line {}: the root element is <{}>, not <Window>", file_name,
                                LineOf(xml, window.offset_debug()), window.name());
    return result;
  }
  WindowLayout layout;
  if (auto error = ReadWindow(window, layout)) {
    result.error = base::Format("{}: line {}: {}", file_name, LineOf(xml, error->offset), error->reason);
    return result;
  }
  result.layout = std::move(layout);
  return result;
}

// Starts at the control itself and climbs to the root, whose parent is null. Hiding a layout thus
// hides what it holds without touching the children's own flags.
bool Control::Shown() const {
  for (const Control* c = this; c != nullptr; c = c->parent) {
    if (!c->visible) return false;
  }
  return true;
}

// Replaces three of the state pictures; the disabled and selected ones stay as they were. An empty
// string clears a picture name.
void Control::SetImages(const std::string& normal, const std::string& hot, const std::string& pushed) {
  normal_image = normal;
  hot_image = hot;
  pushed_image = pushed;
}

int ScaleForDpi(int value, int dpi) {
  const long long scaled = static_cast<long long>(value) * dpi;
  return static_cast<int>(scaled >= 0 ? (scaled + 48) / 96 : -((-scaled + 48) / 96));
}

namespace {

Padding ScalePadding(const Padding& p, int dpi) {
  return {ScaleForDpi(p.left, dpi), ScaleForDpi(p.top, dpi), ScaleForDpi(p.right, dpi), ScaleForDpi(p.bottom, dpi)};
}

void ApplyDpi(const Control& unscaled, Control& control, int dpi) {
  control.width = ScaleForDpi(unscaled.width, dpi);
  control.height = ScaleForDpi(unscaled.height, dpi);
  control.padding = ScalePadding(unscaled.padding, dpi);
  control.text_padding = ScalePadding(unscaled.text_padding, dpi);
  control.pos = {ScaleForDpi(unscaled.pos.left, dpi), ScaleForDpi(unscaled.pos.top, dpi),
                 ScaleForDpi(unscaled.pos.right, dpi), ScaleForDpi(unscaled.pos.bottom, dpi)};
  control.corner = ScaleForDpi(unscaled.corner, dpi);
  const std::size_t n = std::min(unscaled.children.size(), control.children.size());
  for (std::size_t i = 0; i < n; ++i) ApplyDpi(*unscaled.children[i], *control.children[i], dpi);
}

}  // namespace

void ApplyDpi(const WindowLayout& unscaled, WindowLayout& layout, int dpi) {
  layout.width = ScaleForDpi(unscaled.width, dpi);
  layout.height = ScaleForDpi(unscaled.height, dpi);
  layout.max_width = ScaleForDpi(unscaled.max_width, dpi);
  layout.max_height = ScaleForDpi(unscaled.max_height, dpi);
  layout.caption_height = ScaleForDpi(unscaled.caption_height, dpi);
  layout.round_corner = ScaleForDpi(unscaled.round_corner, dpi);
  layout.shadow_size = ScaleForDpi(unscaled.shadow_size, dpi);
  const std::size_t fonts = std::min(unscaled.fonts.size(), layout.fonts.size());
  for (std::size_t i = 0; i < fonts; ++i) layout.fonts[i].size = ScaleForDpi(unscaled.fonts[i].size, dpi);
  if (unscaled.root && layout.root) ApplyDpi(*unscaled.root, *layout.root, dpi);
}

}  // namespace kit
