#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace qf {

// The standard easing curves. `Unset` stands for the library default (quadratic ease-out).
enum class Ease : uint8_t {
  Unset,
  Linear,
  InSine, OutSine, InOutSine,
  InQuad, OutQuad, InOutQuad,
  InCubic, OutCubic, InOutCubic,
  InQuart, OutQuart, InOutQuart,
  InQuint, OutQuint, InOutQuint,
  InExpo, OutExpo, InOutExpo,
  InCirc, OutCirc, InOutCirc,
  InElastic, OutElastic, InOutElastic,
  InBack, OutBack, InOutBack,
  InBounce, OutBounce, InOutBounce,
};

inline constexpr Ease kDefaultEase = Ease::OutQuad;

// Eased progress for t in [0, 1] (values outside are clamped). 0 maps to 0 and 1 to 1 for every curve;
// Back and Elastic overshoot in between.
float EaseValue(Ease e, float t);
// "OutQuad", "InOutSine", "Linear", ...; "Unset" for the default.
const char* EaseName(Ease e);
// The curve of a name as EaseName writes it, case-insensitive, with an optional "Ease." or "ease" in front
// ("easeOutQuad", "Ease.OutQuad"). Nothing for an unknown name.
std::optional<Ease> EaseFromName(std::string_view name);

}  // namespace qf
