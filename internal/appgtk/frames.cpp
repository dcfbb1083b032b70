// The splash's frame recorder: pictures of the X screen every 0.03 s, taken
// on an X connection of the recorder's own on its own thread (GDK's
// connection belongs to GTK's thread), handed to a second thread that
// encodes and writes them, so a slow disk does not slow the captures.
//
// Xlib's headers define words such as Status and None as macros; this file
// is kept out of the package's unity batches (CMakeLists.txt) so they reach
// no other file.

#include <gtk/gtk.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <thread>

#include "internal/appgtk/appgtk.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/queue.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tovanel::appgtk {

namespace {

struct CapturedFrame {
  int64_t ms = 0;
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // cairo's RGB24: 0x00RRGGBB
};

uint32_t framesChannel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  int bits = std::popcount(mask);
  unsigned long v = (pixel & mask) >> shift;
  unsigned long top = (1UL << bits) - 1;
  return static_cast<uint32_t>(v * 255 / top);
}

std::vector<uint32_t> framesPixels(XImage* img, int w, int h) {
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  bool direct = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
                img->blue_mask == 0xff && img->byte_order == LSBFirst && std::endian::native == std::endian::little;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = out.data() + size_t(y) * size_t(w);
    if (direct) {
      const auto* src = reinterpret_cast<const uint32_t*>(img->data + size_t(y) * size_t(img->bytes_per_line));
      for (int x = 0; x < w; ++x) row[x] = src[x] & 0xffffff;
      continue;
    }
    for (int x = 0; x < w; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      row[x] = framesChannel(p, img->red_mask) << 16 | framesChannel(p, img->green_mask) << 8 |
               framesChannel(p, img->blue_mask);
    }
  }
  return out;
}

cairo_status_t framesAppend(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

class XFrameRecorder : public appshell::FrameRecorder {
 public:
  XFrameRecorder(std::string display, std::string folder, GdkRectangle area)
      : display_(std::move(display)),
        folder_(std::move(folder)),
        area_(area),
        writer_([this] { write(); }),
        capture_([this](std::stop_token st) { capture(st); }) {}

  ~XFrameRecorder() override {
    capture_.request_stop();
    capture_.join();
    // What was captured is still written.
    frames_.Close();
    writer_.join();
  }

  void Stop() override { capture_.request_stop(); }

 private:
  void capture(std::stop_token st) {
    Display* d = XOpenDisplay(display_.c_str());
    if (d == nullptr) return;
    Window root = DefaultRootWindow(d);
    XWindowAttributes ra{};
    XGetWindowAttributes(d, root, &ra);
    // Only what lies on the screen: a rectangle past its edge is an X error.
    int x0 = std::max(area_.x, 0);
    int y0 = std::max(area_.y, 0);
    int x1 = std::min(area_.x + area_.width, ra.width);
    int y1 = std::min(area_.y + area_.height, ra.height);
    if (x1 > x0 && y1 > y0) {
      auto start = std::chrono::steady_clock::now();
      while (!st.stop_requested()) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        XImage* img = XGetImage(d, root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
        if (img != nullptr) {
          (void)frames_.TryPush({ms.count(), x1 - x0, y1 - y0, framesPixels(img, x1 - x0, y1 - y0)});
          XDestroyImage(img);
        }
        base::SystemClock().Sleep(st, std::chrono::milliseconds(30));  // the frames' pace; a stop ends it
      }
    }
    XCloseDisplay(d);
  }

  void write() {
    while (auto f = frames_.Pop(std::stop_token{})) {
      cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(f->pixels.data()),
                                                               CAIRO_FORMAT_RGB24, f->width, f->height, f->width * 4);
      std::string png;
      cairo_status_t ok = cairo_surface_write_to_png_stream(s, framesAppend, &png);
      cairo_surface_destroy(s);
      if (ok != CAIRO_STATUS_SUCCESS) continue;
      char name[32];
      std::snprintf(name, sizeof name, "frame-%05lld.png", static_cast<long long>(f->ms));
      // A frame that cannot be written is left out; the recording goes on.
      (void)base::WriteFileAtomic(folder_ + "/" + name, png, 0644);
    }
  }

  std::string display_;
  std::string folder_;
  GdkRectangle area_;
  // Room for about a second of frames (a few MB each) while the disk is
  // slow; beyond that frames are dropped rather than held in memory.
  base::BoundedQueue<CapturedFrame> frames_{32};
  std::thread writer_;
  std::jthread capture_;
};

}  // namespace

std::unique_ptr<appshell::FrameRecorder> RecordFrames(const std::string& folder, const appcore::Rect& area) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (m == nullptr) return nullptr;
  GdkRectangle main{};
  gdk_monitor_get_geometry(m, &main);
  int scale = gdk_monitor_get_scale_factor(m);
  // The area is the main screen's; the screen's pixels count from the top
  // left of the whole X screen.
  GdkRectangle onScreen{int((main.x + area.x) * scale), int((main.y + area.y) * scale), int(area.width * scale),
                        int(area.height * scale)};
  return std::make_unique<XFrameRecorder>(gdk_display_get_name(display), folder, onScreen);
}

}  // namespace tovanel::appgtk
