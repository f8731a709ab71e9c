#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Math.h"

namespace qf {

// Something the resource loader hands out by path. Shared: every user of a path gets the same one.
class Asset {
 public:
  virtual ~Asset() = default;
  // The last part of the load path ("Sprites/white" -> "white"), as editors name assets.
  std::string name;
  // The path it was loaded from, without extension ("" for assets made in code).
  std::string path;
};

// Pixels in memory, RGBA 8 bits per channel, rows top to bottom. The renderer uploads it on first use
// and again whenever `version` changes.
class Texture2D final : public Asset {
 public:
  Texture2D() = default;
  Texture2D(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 0) {}
  ~Texture2D() override;

  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint32_t version = 1;  // bump after changing pixels
  bool linearFilter = true;

  uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }

  // Renderer-side copy; owned by the renderer, released when this texture goes.
  struct GpuSlot {
    void* handle = nullptr;
    uint32_t version = 0;
    uint64_t generation = 0;  // renderer instance the handle belongs to
  };
  mutable GpuSlot gpu;
  // Set by the renderer: frees a slot that belongs to the live renderer.
  static void (*releaseGpu)(GpuSlot& slot);
};

// Edges of a sliced sprite in texture pixels (left, bottom, right, top), as editors store them.
struct SpriteBorder {
  float left = 0, bottom = 0, right = 0, top = 0;
  bool empty() const { return left <= 0 && bottom <= 0 && right <= 0 && top <= 0; }
};

// A region of a texture drawn by images. `rect` is in texture pixels with y down.
class Sprite final : public Asset {
 public:
  std::shared_ptr<Texture2D> texture;
  Rect rect;  // x, y (top-left), width, height in texture pixels
  SpriteBorder border;
  float pixelsPerUnit = 100;  // kept for sliced images: border size in canvas units = pixels / ppu * 100

  static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture2D> tex, SpriteBorder border = {},
                                        std::string name = {});
  float width() const { return rect.width; }
  float height() const { return rect.height; }
};

// Raw text of a .json or .txt file under the resources.
class TextAsset final : public Asset {
 public:
  std::string text;
  const std::string& bytes() const { return text; }
};

// An object template (the JSON object tree described in the contracts), parsed once.
class ObjectTemplate final : public Asset {
 public:
  nlohmann::json root;
};

}  // namespace qf
