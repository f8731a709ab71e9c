// Makes the game's sound effects and its music loop as OGG Vorbis files:
//   qf_soundgen OUT_DIR        (usually assets/Resources/Audio)
// Everything is synthesised from fixed recipes and a fixed noise seed, so a run gives the same files.
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

using Buffer = std::vector<float>;

uint32_t gNoise = 0x51F15EEDu;
float Noise() {
  gNoise = gNoise * 1664525u + 1013904223u;
  return static_cast<float>((gNoise >> 8) & 0xFFFF) / 32768.f - 1.f;
}

double Midi(double note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

size_t Samples(double seconds) { return static_cast<size_t>(seconds * kRate); }

// Attack then exponential decay.
float Env(double t, double attack, double decay) {
  if (t < 0) return 0;
  if (t < attack) return static_cast<float>(t / attack);
  return static_cast<float>(std::exp(-(t - attack) / decay));
}

// Adds a tone at `start` seconds. `freq(t)` gives the pitch over time; partials shape the timbre.
void Tone(Buffer& b, double start, double length, const std::function<double(double)>& freq, float gain,
          double attack, double decay, std::initializer_list<float> partials = {1.f}, bool wrap = false) {
  double phase = 0;
  size_t s0 = Samples(start), n = Samples(length);
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / kRate;
    phase += 2 * kPi * freq(t) / kRate;
    float v = 0;
    int k = 1;
    for (float p : partials) v += p * static_cast<float>(std::sin(phase * k++));
    float e = Env(t, attack, decay);
    // A short fade at the very end avoids clicks when a tone is cut.
    double left = length - t;
    if (left < 0.01) e *= static_cast<float>(left / 0.01);
    size_t at = s0 + i;
    if (at >= b.size()) {
      if (!wrap) break;
      at %= b.size();  // music: tails run on into the start of the loop
    }
    b[at] += gain * e * v;
  }
}

void NoiseBurst(Buffer& b, double start, double length, float gain, double decay, float smooth, bool wrap = false) {
  size_t s0 = Samples(start), n = Samples(length);
  float lp = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / kRate;
    lp += smooth * (Noise() - lp);  // one-pole low pass: smaller is darker
    size_t at = s0 + i;
    if (at >= b.size()) {
      if (!wrap) break;
      at %= b.size();
    }
    b[at] += gain * Env(t, 0.002, decay) * lp;
  }
}

double Const(double f, double) { return f; }
std::function<double(double)> At(double f) { return [f](double t) { return Const(f, t); }; }
std::function<double(double)> Glide(double f0, double f1, double over) {
  return [=](double t) { return f0 + (f1 - f0) * std::min(1.0, t / over); };
}

void Normalize(Buffer& b, float peak) {
  float m = 0;
  for (float v : b) m = std::max(m, std::fabs(v));
  if (m <= 0) return;
  for (float& v : b) v = v / m * peak;
}

// Soft saturation keeps the loud spots round instead of clipped.
void Soften(Buffer& b) {
  for (float& v : b) v = std::tanh(v * 1.2f) / std::tanh(1.2f);
}

// --- the clips ---

Buffer Click() {
  Buffer b(Samples(0.08));
  Tone(b, 0, 0.08, Glide(1800, 1100, 0.03), 0.6f, 0.001, 0.012, {1.f, 0.3f});
  NoiseBurst(b, 0, 0.02, 0.3f, 0.004, 0.5f);
  return b;
}

Buffer MergePop() {
  Buffer b(Samples(0.28));
  Tone(b, 0, 0.28, Glide(320, 960, 0.09), 0.8f, 0.003, 0.07, {1.f, 0.35f, 0.1f});
  Tone(b, 0.05, 0.2, Glide(640, 1500, 0.08), 0.25f, 0.002, 0.05);
  NoiseBurst(b, 0, 0.03, 0.15f, 0.008, 0.3f);
  return b;
}

Buffer Drop() {
  Buffer b(Samples(0.3));
  Tone(b, 0, 0.3, Glide(210, 80, 0.2), 0.9f, 0.002, 0.08, {1.f, 0.2f});
  NoiseBurst(b, 0, 0.12, 0.35f, 0.03, 0.08f);
  return b;
}

Buffer Coin() {
  Buffer b(Samples(0.5));
  Tone(b, 0, 0.09, At(Midi(83)), 0.5f, 0.001, 0.2, {1.f, 0.0f, 0.3f});  // B5
  Tone(b, 0.08, 0.42, At(Midi(88)), 0.5f, 0.001, 0.14, {1.f, 0.0f, 0.3f});  // E6
  return b;
}

void Bell(Buffer& b, double start, double note, float gain, double decay, double length, bool wrap = false) {
  Tone(b, start, length, At(Midi(note)), gain, 0.004, decay, {1.f, 0.45f, 0.2f, 0.08f}, wrap);
}

Buffer RedPacket() {
  Buffer b(Samples(0.9));
  Bell(b, 0.0, 79, 0.5f, 0.15, 0.4);   // G5
  Bell(b, 0.12, 84, 0.6f, 0.35, 0.75); // C6
  Bell(b, 0.12, 76, 0.3f, 0.35, 0.75); // E5
  for (int i = 0; i < 6; ++i) Tone(b, 0.2 + i * 0.07, 0.12, At(Midi(96 + (i % 3) * 2)), 0.12f, 0.001, 0.04);
  return b;
}

Buffer LevelWon() {
  Buffer b(Samples(1.4));
  const double notes[] = {72, 76, 79, 84};  // C5 E5 G5 C6
  for (int i = 0; i < 4; ++i) Bell(b, i * 0.12, notes[i], 0.5f, 0.3, 0.6);
  Bell(b, 0.5, 84, 0.45f, 0.6, 0.9);
  Bell(b, 0.5, 79, 0.3f, 0.6, 0.9);
  Bell(b, 0.5, 76, 0.3f, 0.6, 0.9);
  for (int i = 0; i < 8; ++i) Tone(b, 0.55 + i * 0.06, 0.1, At(Midi(96 + (i % 4) * 3)), 0.08f, 0.001, 0.035);
  return b;
}

Buffer LevelUp() {
  Buffer b(Samples(1.1));
  Tone(b, 0, 0.35, Glide(Midi(60), Midi(84), 0.3), 0.25f, 0.01, 0.3, {1.f, 0.3f});
  const double notes[] = {67, 72, 76, 79};  // G4 C5 E5 G5
  for (int i = 0; i < 4; ++i) Bell(b, 0.1 + i * 0.08, notes[i], 0.45f, 0.25, 0.5);
  Bell(b, 0.45, 84, 0.5f, 0.45, 0.65);
  Bell(b, 0.45, 88, 0.25f, 0.45, 0.65);
  return b;
}

Buffer LevelLost() {
  Buffer b(Samples(1.5));
  const double notes[] = {67, 66, 65};  // G4 F#4 F4, then a long sliding E4
  for (int i = 0; i < 3; ++i)
    Tone(b, i * 0.28, 0.3, At(Midi(notes[i])), 0.5f, 0.01, 0.25, {1.f, 0.0f, 0.11f, 0.0f, 0.04f});
  Tone(b, 0.84, 0.66, Glide(Midi(64), Midi(62.5), 0.6), 0.55f, 0.01, 0.35, {1.f, 0.0f, 0.11f, 0.0f, 0.04f});
  return b;
}

// About 24 s at 120 beats a minute: C, Am, F, G three times, with bass, soft plucked chords, a bell
// melody and a light hat. Tails wrap into the start so the loop has no seam.
Buffer Music() {
  constexpr double beat = 0.5;
  constexpr int bars = 12;
  Buffer b(Samples(bars * 4 * beat));
  const double roots[] = {48, 45, 41, 43};                  // C3 A2 F2 G2
  const double chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  struct N {
    double at, len, note;
  };
  // Melody per bar in beats; the third round has its own ending.
  const std::vector<std::vector<N>> melody = {
      {{0, 1, 76}, {1, 1, 79}, {2, 0.5, 81}, {2.5, 0.5, 79}, {3, 1, 76}},
      {{0, 1, 72}, {1, 1, 76}, {2, 2, 74}},
      {{0, 1, 72}, {1, 1, 69}, {2, 0.5, 72}, {2.5, 0.5, 74}, {3, 1, 76}},
      {{0, 3, 74}},
      {{0, 1, 76}, {1, 0.5, 79}, {1.5, 0.5, 81}, {2, 1, 84}, {3, 1, 81}},
      {{0, 1, 79}, {1, 1, 76}, {2, 2, 72}},
      {{0, 1, 69}, {1, 1, 72}, {2, 1, 74}, {3, 1, 76}},
      {{0, 2, 74}, {2, 1, 79}, {3, 1, 74}},
      {{0, 1, 79}, {1, 1, 76}, {2, 1, 79}, {3, 1, 81}},
      {{0, 2, 84}, {2, 2, 81}},
      {{0, 1, 81}, {1, 1, 79}, {2, 1, 76}, {3, 1, 74}},
      {{0, 1, 74}, {1, 1, 76}, {2, 2, 79}},
  };
  for (int bar = 0; bar < bars; ++bar) {
    int c = bar % 4;
    double t0 = bar * 4 * beat;
    for (int q = 0; q < 4; ++q) {
      double note = roots[c] + (q == 2 ? 7 : 0);
      Tone(b, t0 + q * beat, beat * 0.95, At(Midi(note)), 0.32f, 0.01, 0.35, {1.f, 0.0f, 0.11f}, true);
    }
    for (int e = 0; e < 8; ++e) {
      double note = chords[c][(e * 2 + e / 4) % 3] + (e % 4 == 3 ? 12 : 0);
      Tone(b, t0 + e * beat / 2, 0.5, At(Midi(note)), 0.11f, 0.005, 0.18, {1.f, 0.25f, 0.06f}, true);
      if (e % 2 == 1) NoiseBurst(b, t0 + e * beat / 2, 0.06, 0.05f, 0.015, 0.9f, true);
    }
    for (const N& n : melody[static_cast<size_t>(bar)])
      Bell(b, t0 + n.at * beat, n.note, 0.26f, 0.25 + n.len * 0.2, n.len * beat + 0.5, true);
  }
  Soften(b);
  return b;
}

// --- OGG Vorbis writer ---

bool WriteOgg(const std::filesystem::path& file, const Buffer& pcm, float quality) {
  FILE* out = std::fopen(file.string().c_str(), "wb");
  if (!out) return false;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 1, kRate, quality) != 0) {
    std::fclose(out);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "ENCODER", "qf_soundgen");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x5146);  // fixed serial: the same input gives the same bytes
  ogg_packet header, comm, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comm, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comm);
  ogg_stream_packetin(&os, &code);
  ogg_page og;
  auto writePage = [&] {
    std::fwrite(og.header, 1, static_cast<size_t>(og.header_len), out);
    std::fwrite(og.body, 1, static_cast<size_t>(og.body_len), out);
  };
  while (ogg_stream_flush(&os, &og) != 0) writePage();

  size_t pos = 0;
  bool eos = false;
  while (!eos) {
    size_t n = std::min<size_t>(1024, pcm.size() - pos);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      std::memcpy(buf[0], pcm.data() + pos, n * sizeof(float));
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      pos += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
        ogg_stream_packetin(&os, &op);
        while (!eos && ogg_stream_pageout(&os, &og) != 0) {
          writePage();
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct Clip {
    const char* name;
    Buffer (*make)();
    float peak;
    float quality;
  };
  // Peaks leave headroom for the mix: SDL's mixer adds the channels and clips what goes past full
  // scale. The groups below are the clips that can sound at once (the music with the sounds of play;
  // the dialogs' sounds play with the music stopped); each group's peaks add up to at most kMixPeak,
  // which leaves room for the encoder's small overshoot.
  const Clip clips[] = {
      {"01", Click, 0.12f, 0.3f},      // button click
      {"02", MergePop, 0.30f, 0.3f},   // two balls merge
      {"03", LevelWon, 0.17f, 0.3f},   // stage target reached
      {"04", LevelUp, 0.45f, 0.3f},    // level bar full
      {"05", LevelLost, 0.35f, 0.3f},  // a ball touched the line
      {"06", RedPacket, 0.45f, 0.3f},  // red packet opens
      {"07", Coin, 0.17f, 0.3f},       // money flies into the counter
      {"08", Drop, 0.18f, 0.3f},       // a ball is dropped
      {"bgm", Music, 0.30f, 0.1f},     // background music loop
  };
  constexpr float kMixPeak = 0.95f;
  const std::vector<std::vector<std::string>> together = {
      {"bgm", "01", "02", "08"},  // playing: a click, a merge and a drop over the music
      {"bgm", "02", "03", "08"},  // the merge that reaches the target
      {"bgm", "02", "07", "08"},  // money flying in while play goes on
      {"bgm", "02", "05"},        // the merge that touches the line
      {"04", "01", "07"},         // in the dialogs
      {"06", "01", "07"},
  };
  auto peakOf = [&](const std::string& name) {
    for (const Clip& c : clips)
      if (name == c.name) return c.peak;
    return 0.f;
  };
  for (const auto& group : together) {
    float sum = 0;
    std::string names;
    for (const auto& n : group) {
      sum += peakOf(n);
      names += (names.empty() ? "" : " + ") + n;
    }
    if (sum > kMixPeak + 1e-4f) {
      std::fprintf(stderr, "the peaks of %s add up to %.2f, above %.2f: the mix would clip\n", names.c_str(), sum,
                   double(kMixPeak));
      return 1;
    }
  }
  int failed = 0;
  for (const Clip& c : clips) {
    Buffer pcm = c.make();
    Normalize(pcm, c.peak);
    std::filesystem::path file = dir / (std::string(c.name) + ".ogg");
    if (!WriteOgg(file, pcm, c.quality)) {
      std::fprintf(stderr, "could not write %s\n", file.string().c_str());
      ++failed;
      continue;
    }
    std::printf("%s  %.2f s, peak %.2f\n", file.string().c_str(), double(pcm.size()) / kRate, double(c.peak));
  }
  return failed ? 1 : 0;
}
