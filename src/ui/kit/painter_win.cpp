#include "ui/kit/painter_win.h"

#include <shlwapi.h>

#include "ui/kit/gdiplus_win.h"

#include "base/fs.h"
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "base/whole_file.h"
#include "ui/kit/skin_archive.h"

namespace kit {
namespace {

// The 0xAARRGGBB order of the layout is already GDI+'s ARGB order, so no channel is moved.
Gdiplus::Color ToColor(std::uint32_t argb) { return Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb)); }

// A drive letter ("C:\x.png") or a leading double backslash means a file on disk; other paths are
// looked up in the skin.
bool IsFilePath(const std::string& path) {
  return (path.size() > 2 && path[1] == ':') || path.starts_with("\\\\");
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  return base::ReadWholeFile(base::fs::path(base::Utf8ToWide(path)));
}

// Decodes into a bitmap of our own (premultiplied, the fastest to draw), so
// nothing keeps the encoded bytes or a file open.
std::unique_ptr<Gdiplus::Bitmap> Decode(const std::string& bytes, Gdiplus::Status* status) {
  // SHCreateMemStream copies the bytes, so the caller's string need not outlive the stream.
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  if (stream == nullptr) {
    *status = Gdiplus::OutOfMemory;
    return nullptr;
  }
  std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream));
  // The GDI+ bitmap holds its own reference to the stream; this drops only ours.
  stream->Release();
  *status = decoded ? decoded->GetLastStatus() : Gdiplus::GenericError;
  if (*status != Gdiplus::Ok) return nullptr;
  const UINT w = decoded->GetWidth(), h = decoded->GetHeight();
  // At four bytes a pixel, 8192 by 8192 already takes 256 MiB, so anything larger is refused
  // before the copy is allocated.
  if (w == 0 || h == 0 || w > 8192 || h > 8192) {
    *status = Gdiplus::InvalidParameter;
    return nullptr;
  }
  auto copy = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(w), static_cast<INT>(h), PixelFormat32bppPARGB);
  {
    Gdiplus::Graphics g(copy.get());
    // Source copy stores the picture's alpha as it is instead of blending it. The explicit size in
    // the draw below keeps GDI+ from scaling by the picture's own DPI.
    g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    *status = g.DrawImage(decoded.get(), 0, 0, static_cast<INT>(w), static_cast<INT>(h));
  }
  if (*status != Gdiplus::Ok) return nullptr;
  return copy;
}

// Tries the wanted face, then two fixed fallbacks, and last the generic sans-serif family, so a
// missing font still yields a usable one. UnitPixel keeps the size in pixels whatever the screen's
// DPI.
std::unique_ptr<Gdiplus::Font> MakeFont(const FontFace& wanted) {
  const int style = wanted.bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular;
  const std::wstring face = base::Utf8ToWide(wanted.face);
  for (const std::wstring& name : {face, std::wstring(L"Microsoft YaHei"), std::wstring(L"WenQuanYi Micro Hei")}) {
    Gdiplus::FontFamily family(name.c_str());
    if (family.IsAvailable()) {
      if (name != face) ZV_LOG("[kit] font {} is not installed, drawing with {}", wanted.face, base::WideToUtf8(name));
      return std::make_unique<Gdiplus::Font>(&family, static_cast<Gdiplus::REAL>(wanted.size), style, Gdiplus::UnitPixel);
    }
  }
  ZV_LOG_ERROR("[kit] font {} is not installed, drawing with the generic sans-serif face", wanted.face);
  return std::make_unique<Gdiplus::Font>(Gdiplus::FontFamily::GenericSansSerif(),
                                         static_cast<Gdiplus::REAL>(wanted.size), style, Gdiplus::UnitPixel);
}

// The skin's variants of `path` for `dpi`, best first: the nearest larger
// scale drawn, then the larger ones, then the picture itself.
std::vector<std::string> SkinVariants(const std::string& path, int dpi) {
  std::vector<std::string> out;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  if (dpi > 96 && dpi <= 144) out.push_back(folder + "@1.5x/" + file);
  if (dpi > 96) out.push_back(folder + "@2x/" + file);
  out.push_back(path);
  return out;
}

}  // namespace

Painter::Painter(const WindowLayout& layout, int dpi) : layout_(layout), dpi_(dpi) {
  for (const FontFace& face : layout.fonts) fonts_.push_back(MakeFont(face));
}

// The original bitmap goes back into the DC first, because a bitmap cannot be deleted properly
// while it is selected.
Painter::~Painter() {
  images_.clear();
  fonts_.clear();
  if (dc_ != nullptr) {
    SelectObject(dc_, old_bitmap_);
    DeleteDC(dc_);
  }
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
}

// Keeps the DC for the painter's lifetime and replaces the bitmap only when the size changes. If
// the new bitmap cannot be made, the old one stays selected and the recorded size still matches
// it.
bool Painter::Ensure(int width, int height) {
  if (dc_ != nullptr && width == width_ && height == height_) return true;
  if (dc_ == nullptr) {
    dc_ = CreateCompatibleDC(nullptr);
    if (dc_ == nullptr) return false;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return false;
  HGDIOBJ previous = SelectObject(dc_, bitmap);
  // The first SelectObject returns the DC's own bitmap, which the destructor needs; later ones
  // return our previous bitmap, now unselected and free to delete.
  if (bitmap_ == nullptr) {
    old_bitmap_ = previous;
  } else {
    DeleteObject(bitmap_);
  }
  bitmap_ = bitmap;
  bits_ = bits;
  width_ = width;
  height_ = height;
  return true;
}

Gdiplus::Bitmap* Painter::Image(const std::string& path) {
  const auto it = images_.find(path);
  if (it != images_.end()) return it->second.get();
  std::unique_ptr<Gdiplus::Bitmap> bitmap;
  std::optional<std::string> bytes;
  if (IsFilePath(path)) {
    bytes = ReadFileBytes(path);
    if (!bytes) ZV_LOG_ERROR("[kit] picture {} cannot be read", path);
  } else if (const SkinArchive* skin = Skin()) {
    for (const std::string& variant : SkinVariants(path, dpi_)) {
      if (variant != path && !skin->Contains(variant)) continue;
      bytes = skin->Read(variant);  // logs what is wrong
      break;
    }
  }
  if (bytes) {
    Gdiplus::Status status = Gdiplus::Ok;
    bitmap = Decode(*bytes, &status);
    if (!bitmap) ZV_LOG_ERROR("[kit] picture {} cannot be decoded (GDI+ status {})", path, static_cast<int>(status));
  }
  Gdiplus::Bitmap* raw = bitmap.get();
  images_[path] = std::move(bitmap);
  return raw;
}

void Painter::DrawImage(Gdiplus::Graphics& g, const std::string& path, const Rect& r) {
  if (path.empty() || r.width() <= 0 || r.height() <= 0) return;
  Gdiplus::Bitmap* image = Image(path);
  if (image == nullptr) return;
  g.DrawImage(image, Gdiplus::Rect(r.left, r.top, r.width(), r.height()));
}

void Painter::PaintText(Gdiplus::Graphics& g, const Control& c) {
  if (c.text.empty()) return;
  const std::wstring text = base::Utf8ToWide(c.text);
  // An index outside the font list falls back to font 0, which exists once the check below has
  // passed.
  const int index = c.font >= 0 && c.font < static_cast<int>(fonts_.size()) ? c.font : 0;
  if (fonts_.empty()) return;
  Gdiplus::StringFormat format;
  format.SetAlignment(c.align == Align::kLeft     ? Gdiplus::StringAlignmentNear
                      : c.align == Align::kCenter ? Gdiplus::StringAlignmentCenter
                                                  : Gdiplus::StringAlignmentFar);
  format.SetLineAlignment(c.valign == VAlign::kTop      ? Gdiplus::StringAlignmentNear
                          : c.valign == VAlign::kCenter ? Gdiplus::StringAlignmentCenter
                                                        : Gdiplus::StringAlignmentFar);
  // Single-line text that is too wide ends in an ellipsis; wrapped text keeps GDI+'s default
  // format.
  if (!c.wordwrap) {
    format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
  }
  const Gdiplus::RectF box(static_cast<Gdiplus::REAL>(c.rect.left + c.text_padding.left),
                           static_cast<Gdiplus::REAL>(c.rect.top + c.text_padding.top),
                           static_cast<Gdiplus::REAL>(c.rect.width() - c.text_padding.left - c.text_padding.right),
                           static_cast<Gdiplus::REAL>(c.rect.height() - c.text_padding.top - c.text_padding.bottom));
  Gdiplus::SolidBrush brush(ToColor(c.text_color));
  g.DrawString(text.c_str(), static_cast<INT>(text.size()), fonts_[static_cast<std::size_t>(index)].get(), box,
               &format, &brush);
}

// Draws background colour, background picture, the picture and text of its kind, focus frame, then
// children, so each covers what came before. A hidden control hides its whole subtree.
void Painter::PaintControl(Gdiplus::Graphics& g, const Control& c) {
  if (!c.visible) return;
  const Gdiplus::GraphicsState state = g.Save();
  g.IntersectClip(Gdiplus::Rect(c.rect.left, c.rect.top, c.rect.width(), c.rect.height()));
  if ((c.bkcolor >> 24) != 0) {
    Gdiplus::SolidBrush fill(ToColor(c.bkcolor));
    g.FillRectangle(&fill, c.rect.left, c.rect.top, c.rect.width(), c.rect.height());
  }
  DrawImage(g, c.bkimage, c.rect);
  switch (c.kind) {
    case Kind::kButton: {
      const std::string* image = &c.normal_image;
      // Disabled is tested first, so a disabled button never looks hot or pushed. States without a
      // picture fall back: pushed to hot, then to normal.
      if (!c.enabled) {
        if (!c.disabled_image.empty()) image = &c.disabled_image;
      } else if (c.pushed && !c.pushed_image.empty()) {
        image = &c.pushed_image;
      } else if ((c.hot || c.pushed || c.focused) && !c.hot_image.empty()) {
        image = &c.hot_image;
      }
      DrawImage(g, *image, c.rect);
      PaintText(g, c);
      break;
    }
    case Kind::kOption:
      DrawImage(g, c.selected && !c.selected_image.empty() ? c.selected_image : c.normal_image, c.rect);
      PaintText(g, c);
      break;
    case Kind::kLabel:
    case Kind::kEdit:
      PaintText(g, c);
      break;
    case Kind::kProgress: {
      DrawImage(g, c.normal_image, c.rect);
      // The span is at least 1, which avoids dividing by zero when max equals min. With a width of
      // 200, a range of 0 to 100 and a value of 25, filled is 200 * 25 / 100 = 50 pixels.
      const int span = std::max(1, c.max - c.min);
      const int filled = c.rect.width() * std::clamp(c.value - c.min, 0, span) / span;
      if (filled > 0) {
        // The bar is cut off by the clip, not squeezed: the picture is laid out over the full rect
        // and only its filled part shows.
        g.IntersectClip(Gdiplus::Rect(c.rect.left, c.rect.top, filled, c.rect.height()));
        DrawImage(g, c.fore_image, c.rect);
      }
      break;
    }
    case Kind::kVertical:
    case Kind::kHorizontal:
    case Kind::kControl:
      break;
  }
  // Drops the control's own clip, since the focus frame lies outside the rect. The parent's clip
  // and the dirty clip still apply, so a dirty rect must include this margin for the frame to
  // change.
  g.Restore(state);
  if (c.focused) {
    // The keyboard focus: a dotted frame just outside the control.
    Gdiplus::Pen pen(Gdiplus::Color(0xE0, 0xFF, 0xFF, 0xFF), 1.0f);
    pen.SetDashStyle(Gdiplus::DashStyleDot);
    g.DrawRectangle(&pen, c.rect.left - 2, c.rect.top - 2, c.rect.width() + 3, c.rect.height() + 3);
  }
  const Gdiplus::GraphicsState children = g.Save();
  g.IntersectClip(Gdiplus::Rect(c.rect.left, c.rect.top, c.rect.width(), c.rect.height()));
  for (const auto& child : c.children) PaintControl(g, *child);
  g.Restore(children);
}

HDC Painter::Paint(const View& view, const Rect* dirty) {
  const int w = view.width(), h = view.height();
  if (dirty != nullptr && (w != width_ || h != height_)) dirty = nullptr;
  if (w <= 0 || h <= 0 || !Ensure(w, h)) return nullptr;
  auto* pixels = static_cast<std::uint32_t*>(bits_);
  if (dirty == nullptr) {
    std::fill_n(pixels, static_cast<std::size_t>(w) * h, 0u);
  } else {
    for (int y = std::max(0, dirty->top); y < std::min(h, dirty->bottom); ++y) {
      const int from = std::clamp(dirty->left, 0, w), to = std::clamp(dirty->right, 0, w);
      std::fill(pixels + static_cast<std::size_t>(y) * w + from, pixels + static_cast<std::size_t>(y) * w + to, 0u);
    }
  }
  Gdiplus::Bitmap target(w, h, w * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits_));
  Gdiplus::Graphics g(&target);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  // Pictures drawn at another size than their own (a scale without its own
  // variant, downloaded pictures) are filtered, never stretched blocky.
  g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  const int r = layout_.round_corner;
  if (r > 0) {
    // Everything outside the rounded frame stays transparent.
    Gdiplus::GraphicsPath frame;
    const int d = 2 * r;
    frame.AddArc(0, 0, d, d, 180, 90);
    frame.AddArc(w - d, 0, d, d, 270, 90);
    frame.AddArc(w - d, h - d, d, d, 0, 90);
    frame.AddArc(0, h - d, d, d, 90, 90);
    frame.CloseFigure();
    g.SetClip(&frame);
  }
  if (dirty != nullptr) g.IntersectClip(Gdiplus::Rect(dirty->left, dirty->top, dirty->width(), dirty->height()));
  PaintControl(g, *const_cast<View&>(view).root());
  g.Flush(Gdiplus::FlushIntentionSync);
  return dc_;
}

}  // namespace kit
