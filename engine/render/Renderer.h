#pragma once
#include <filesystem>
#include <string>

#include "engine/core/Math.h"

namespace qf {

// Draws the canvas trees with SDL2: into a window (portrait, the 1080 x 1920 canvas scaled to fit,
// resizable) or, headless, into an offscreen surface with the software renderer (no display
// needed). Both draw the same frames.
class Renderer {
 public:
  struct Options {
    bool windowed = false;
    int width = 540, height = 960;  // window or offscreen size in pixels; a window of 0 x 0 fits the screen
    std::string title = "Quillfern";
    Color clearColor = Color::FromBytes(20, 22, 30);
  };
  // Opens the window or the offscreen target; false (and a log line) if SDL cannot. Sizes of 0 give
  // a window that fits the screen in portrait, or a 540 x 960 offscreen target. A second call
  // closes the first target. In window mode drawing runs every frame in the engine's Draw phase;
  // headless it runs only when a screenshot is asked for.
  static bool Init(bool windowed, int width, int height);
  static bool Init(const Options& opts);
  static void Shutdown();
  static bool ready();
  static bool windowed();

  // Moves the whole picture by an offset in canvas units (a screen shake) until it is set again;
  // input and layout are not moved. {0, 0}: none.
  static void SetShake(Vector2 canvasUnits);
  static Vector2 shake();

  // Draws every canvas now (the Draw hook calls it each frame in window mode).
  static void DrawFrame();
  // Draws the current frame and writes it as a PNG; false with a log line on failure.
  static bool Screenshot(const std::filesystem::path& file);
  // RGBA of one pixel of the last drawn frame (tests).
  static Color ReadPixel(int x, int y);
  static int width();
  static int height();
  // Resizes the offscreen target (headless) or the window.
  static void SetSize(int width, int height);

  // Turns SDL events into pointer injections (window pixels -> canvas units), keyboard text for the
  // selected input field, window size changes, and a close request into platform::Quit().
  static void PumpEvents();

  // Whether the Draw phase draws every frame (window mode turns it on).
  static void SetDrawEveryFrame(bool on);
  static int64_t framesDrawn();
  // The SDL renderer in use ("software", "opengl", ...) and the size frames are drawn at: a window
  // on the software renderer draws at most kSoftwareDrawWidth wide and scales that up.
  static constexpr int kSoftwareDrawWidth = 540;
  static std::string rendererName();
  static int drawWidth();
  static int drawHeight();

  // Fonts: Latin (DejaVu Sans) and CJK (WenQuanYi Micro Hei). Missing files: one log line, the other
  // font stands in; with neither, text is not drawn.
  static void SetFontPaths(const std::filesystem::path& latin, const std::filesystem::path& cjk);
};

}  // namespace qf
