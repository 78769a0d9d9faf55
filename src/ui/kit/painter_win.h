// Draws a View into a 32-bit premultiplied-alpha bitmap with GDI+, for a
// layered window: pictures from the skin (or from files on disk for absolute
// paths), decoded once and kept, scaled with high-quality filtering; text in the layout's fonts; the window's
// rounded corners as transparency. A picture that is missing or does not
// decode is logged once and draws nothing.
//
// Threads: the window thread.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/view.h"

namespace Gdiplus {
class Bitmap;
class Font;
class Graphics;
}  // namespace Gdiplus

namespace kit {

class Painter {
 public:
  // `layout` at `dpi` (its numbers already scaled): skin pictures are taken
  // from the variant drawn for the nearest larger scale ("img/@2x/name.png"
  // for "img/name.png"), else the 1x one, and scaled to their rectangles.
  Painter(const WindowLayout& layout, int dpi);
  ~Painter();

  // Paints `view` at its arranged size into the memory DC; returns it (null
  // on failure). With `dirty`, only that part is painted again: the rest of
  // the bitmap keeps the last paint (which must be of the same size).
  HDC Paint(const View& view, const Rect* dirty = nullptr);

 private:
  Gdiplus::Bitmap* Image(const std::string& path);
  void PaintControl(Gdiplus::Graphics& g, const Control& c);
  void PaintText(Gdiplus::Graphics& g, const Control& c);
  void DrawImage(Gdiplus::Graphics& g, const std::string& path, const Rect& r);
  bool Ensure(int width, int height);

  const WindowLayout& layout_;
  int dpi_;
  std::vector<std::unique_ptr<Gdiplus::Font>> fonts_;
  std::map<std::string, std::unique_ptr<Gdiplus::Bitmap>> images_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_bitmap_ = nullptr;
  void* bits_ = nullptr;
  int width_ = 0, height_ = 0;
};

}  // namespace kit
