#pragma once
#include <SDL_image.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace qf::test {

struct Rgb {
  int r, g, b;
};

inline int Distance(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// A PNG the game wrote (its `screenshot`), read pixel by pixel; `ok()` is false when it could not
// be read, and `error()` says why.
class Screenshot {
 public:
  explicit Screenshot(const std::filesystem::path& file) : s_(IMG_Load(file.c_str())) {
    if (!s_) error_ = IMG_GetError();
  }
  ~Screenshot() { SDL_FreeSurface(s_); }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;

  bool ok() const { return s_ != nullptr; }
  const std::string& error() const { return error_; }
  int width() const { return s_ ? s_->w : 0; }
  int height() const { return s_ ? s_->h : 0; }
  Rgb At(int x, int y) const {
    Uint32 px = 0;
    std::memcpy(&px, static_cast<Uint8*>(s_->pixels) + y * s_->pitch + x * s_->format->BytesPerPixel,
                s_->format->BytesPerPixel);
    Uint8 r, g, b;
    SDL_GetRGB(px, s_->format, &r, &g, &b);
    return {r, g, b};
  }

 private:
  SDL_Surface* s_;
  std::string error_;
};

}  // namespace qf::test
