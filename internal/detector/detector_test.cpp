// The detector on signals made here (silence, a sine on a bin centre, a
// tone rising as feedback does, a harmonic series, a watched ring outlasting
// its band) and on spectra set by hand (its frames, candidates, tracks and
// judgement).

#include "internal/detector/detector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "internal/detector/detector_test.h"

namespace tovanel::detector {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::unique_ptr<FeedbackDetector> Make(double rate = 48000, double sensitivity = 0.5) {
  auto d = FeedbackDetector::Make(rate, sensitivity);
  // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(d) << d.error().Message();
  return std::move(*d);
}

std::vector<FeedbackFinding> FeedAll(FeedbackDetector& d, const std::vector<float>& samples) {
  std::vector<FeedbackFinding> out;
  d.Feed(samples, out);
  return out;
}

TEST(FeedbackDetector, SizesAtCommonRates) {
  struct Case {
    double rate;
    double binHz;
    int kmin, kmax;
  };
  // At 48 kHz, 100 Hz is bin 8.53, cut to 8, and 12000 Hz is bin 1024, plus one. At 96 kHz the
  // same steps give 4 and 513.
  for (const Case& c :
       {Case{48000, 11.71875, 8, 1025}, Case{44100, 10.7666015625, 9, 1115}, Case{96000, 23.4375, 4, 513}}) {
    auto d = Make(c.rate);
    EXPECT_DOUBLE_EQ(d->BinHz(), c.binHz) << c.rate;
    EXPECT_EQ(d->KMin(), c.kmin) << c.rate;
    EXPECT_EQ(d->KMax(), c.kmax) << c.rate;
  }
  EXPECT_FALSE(FeedbackDetector::Make(0, 0.5));
}

TEST(FeedbackDetector, FramesComeAtTheFullRingThenEveryHop) {
  struct Case {
    size_t samples;
    int frames;
  };
  // The pairs 4095 and 4096, 4607 and 4608 sit on either side of the first and second frame.
  for (const Case& c : {Case{4095, 0}, Case{4096, 1}, Case{4607, 1}, Case{4608, 2}, Case{4096 + 3 * 512, 4}}) {
    auto d = Make();
    FeedAll(*d, std::vector<float>(c.samples, 0.0f));
    EXPECT_EQ(d->Frame(), c.frames) << c.samples << " samples";
    // Fed in small pieces, the frames fall on the same samples.
    auto pieces = Make();
    // One sample a call shows that the hop count and ring position survive between calls.
    std::vector<float> one(1, 0.0f);
    for (size_t i = 0; i < c.samples; ++i) FeedAll(*pieces, one);
    EXPECT_EQ(pieces->Frame(), c.frames) << c.samples << " samples one by one";
  }
}

TEST(FeedbackDetector, LevelsAgainstFullScale) {
  // A full-scale sine on bin 100's centre reads 0 dB there.
  auto d = Make();
  std::vector<float> sine(FeedbackDetector::kN);
  for (int i = 0; i < FeedbackDetector::kN; ++i) {
    sine[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 100 * i / FeedbackDetector::kN));
  }
  FeedAll(*d, sine);
  ASSERT_EQ(d->Frame(), 1);
  EXPECT_NEAR(d->DB()[100], 0.0, 0.01);
  // With a whole number of cycles in the frame, the Hann window spreads the sine only into bins 99
  // and 101; what remains at bin 140 is rounding noise of single precision.
  EXPECT_LT(d->DB()[140], -100);

  // Digital silence reads about -360.2 dB everywhere.
  auto quiet = Make();
  FeedAll(*quiet, std::vector<float>(FeedbackDetector::kN, 0.0f));
  // With zero power only the 1e-30 is left: 10·log10(1e-30) = -300, less the 60.206 dB of full
  // scale.
  for (int k : {0, 1, 100, 1024, 2048}) EXPECT_NEAR(quiet->DB()[k], -360.206, 0.001) << k;
}

// Signals of a few seconds and what the detector makes of them.
TEST(FeedbackDetector, Signals) {
  struct Case {
    std::string name;
    std::vector<float> samples;
    std::vector<double> watch;
    std::function<void(const std::vector<FeedbackFinding>&)> check;
  };
  std::vector<Case> cases;
  // The watch is set here too: the band is equally silent in each frame, so its median never falls
  // and no approach may be reported.
  cases.push_back({"silence", std::vector<float>(3 * 48000, 0.0f), {2000}, [](const auto& found) {
                     EXPECT_THAT(found, IsEmpty());
                   }});
  cases.push_back(
      {"a tone rising 10 dB/s", testsignal::RisingTone(48000, 2000, -60, 10, 3.0), {}, [](const auto& found) {
         ASSERT_FALSE(found.empty());
         for (const auto& f : found) {
           // 2000 Hz lies at bin 170.67, and a bin is 11.7 Hz wide, so coming within 2 Hz depends
           // on the parabola between bins.
           EXPECT_NEAR(f.hz, 2000, 2);
           EXPECT_NEAR(f.growthDBs, 10, 1);
           EXPECT_FALSE(f.kind.has_value());
           // 0.5 is the threshold at the middle sensitivity, so no finding can come out lower.
           EXPECT_GE(f.confidence, 0.5);
           EXPECT_LE(f.confidence, 1);
         }
         EXPECT_THAT(base::MarshalJSON(FindingJSON(found[0])).value_or(""),
                     ::testing::Not(::testing::HasSubstr("kind")));
       }});
  {
    // Six harmonics of 250 Hz rising together.
    std::vector<float> series(3 * 48000, 0.0f);
    // Each member is recognised by a different route: 250, 500 and 750 Hz by their octave, 1000 Hz
    // by 500 and 1500, 1250 Hz by 1000 and 1500, and 1500 Hz by 1000 and 500.
    for (int h = 1; h <= 6; ++h) {
      auto tone = testsignal::RisingTone(48000, 250.0 * h, -60, 10, 3.0);
      for (size_t i = 0; i < series.size(); ++i) series[i] += tone[i];
    }
    cases.push_back({"a harmonic series", series, {}, [](const auto& found) { EXPECT_THAT(found, IsEmpty()); }});
  }
  cases.push_back(
      {"a watched ring outlasting its band", testsignal::RingOverNoise(48000, 2000), {2000}, [](const auto& found) {
         // The ring is a narrow peak as well and may be tracked as feedback, so only the findings
         // with a kind are counted.
         std::vector<FeedbackFinding> near;
         for (const auto& f : found) {
           if (f.kind) near.push_back(f);
         }
         ASSERT_EQ(near.size(), 1u);
         const auto& f = near[0];
         EXPECT_EQ(f.kind, "approach");
         EXPECT_EQ(f.hz, 2000.0);
         EXPECT_LT(f.growthDBs, 0);
         EXPECT_EQ(f.growthDBs, std::round(f.growthDBs));
         // 100 dB/s of decay, measured over five frames.
         EXPECT_NEAR(f.growthDBs, -100, 10);
         // The test asks for a ring at least 20 dB over its band, where the formula gives 1 / (1 +
         // e^-1) = 0.731.
         EXPECT_GE(f.confidence, 0.73);
         EXPECT_THAT(base::MarshalJSON(FindingJSON(f)).value_or(""), ::testing::HasSubstr(R"("kind":"approach")"));
       }});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Make();
    d->SetWatch(c.watch);
    c.check(FeedAll(*d, c.samples));
  }
}

// ---- Spectra set by hand ----

constexpr double kFloor = -80;

std::vector<double> Flat(double level = kFloor) { return std::vector<double>(FeedbackDetector::kBins, level); }

TEST(FeedbackDetector, Candidates) {
  struct Case {
    std::string name;
    std::function<void(std::vector<double>&)> shape;
    std::vector<int> bins;  // most prominent first
  };
  // FloorAt leaves out the peak and two bins each side, so over a flat spectrum the prominence is
  // exactly the height above kFloor. That is what lets 7 dB pass and 6.9 dB fail.
  std::vector<Case> cases = {
      {"a flat spectrum", [](auto&) {}, {}},
      {"7 dB over the floor", [](auto& db) { db[200] = kFloor + 7; }, {200}},
      {"6.9 dB over the floor", [](auto& db) { db[200] = kFloor + 6.9; }, {}},
      {"two bins of equal height", [](auto& db) { db[200] = db[201] = -40; }, {200}},
      {"loud, but below -100 dB",
       [](auto& db) {
         // The peak stands 29 dB over its surroundings, so only the level limit can reject it.
         std::fill(db.begin(), db.end(), -130);
         db[200] = -101;
       },
       {}},
      {"below the lowest bin searched", [](auto& db) { db[7] = -20; }, {}},
      {"above the highest", [](auto& db) { db[1026] = -20; }, {}},
      {"the two ends of the range",
       [](auto& db) {
         // Bins 8 and 1025 are the first and last searched at 48 kHz. The upper one is 10 dB
         // higher and so comes first.
         db[8] = -30;
         db[1025] = -20;
       },
       {1025, 8}},
      {"thirteen peaks",
       [](auto& db) {
         // The heights run from 20 dB at bin 100 to 32 dB at bin 820, so the cut to twelve loses
         // bin 100. At high bins the floor takes in neighbouring peaks, but they lift it by less
         // than 0.5 dB, which the 1 dB steps outweigh.
         for (int i = 0; i < 13; ++i) db[100 + 60 * i] = kFloor + 20 + i;
       },
       {820, 760, 700, 640, 580, 520, 460, 400, 340, 280, 220, 160}},
  };
  for (const auto& c : cases) {
    auto d = Make();
    auto db = Flat();
    c.shape(db);
    d->LoadSpectrum(db);
    std::vector<int> bins;
    for (const auto& cand : d->Candidates()) bins.push_back(cand.k);
    EXPECT_THAT(bins, ElementsAreArray(c.bins)) << c.name;
  }
}

TEST(FeedbackDetector, CandidateIsRefinedByAParabola) {
  auto d = Make();
  auto db = Flat();
  db[199] = -46;
  db[200] = -40;
  db[201] = -43;
  d->LoadSpectrum(db);
  auto cands = d->Candidates();
  ASSERT_EQ(cands.size(), 1u);
  // The vertex of the parabola through the three bins.
  EXPECT_NEAR(cands[0].hz, (200 + 1.0 / 6) * d->BinHz(), 1e-9);
  // With a = -46, b = -40 and c = -43 the curvature is -9, the shift 0.5·(-3)/(-9) = 1/6 bin and
  // the gain 0.25·3/6 = 0.125 dB.
  EXPECT_NEAR(cands[0].level, -40 + 0.125, 1e-9);
  // Prominence is taken from the bin itself, not from the refined level, and the two shoulder bins
  // don't count towards the floor.
  EXPECT_DOUBLE_EQ(cands[0].prom, 40);
}

TEST(FeedbackDetector, Watch) {
  struct Case {
    std::vector<double> given;
    std::vector<double> kept;
  };
  // 103 is dropped because 3 ≤ 0.03·103 = 3.09. 2050 and 1990 are both too near 2000, while 2100
  // is 100 Hz away against a tolerance of 63.
  auto d = Make();
  for (const Case& c :
       {Case{{99, 100, 103, 12000, 12001}, {100, 12000}}, Case{{}, {}}, Case{{2000, 2050, 1990, 2100}, {2000, 2100}}}) {
    d->SetWatch(c.given);
    std::vector<double> kept;
    for (const auto& w : d->Watches()) kept.push_back(w.hz);
    EXPECT_THAT(kept, ElementsAreArray(c.kept));
  }
  // The bands of 1000 Hz at 48 kHz (bin 85.33): a third of an octave and ±3 %.
  d->SetWatch({1000});
  ASSERT_EQ(d->Watches().size(), 1u);
  const auto& w = d->Watches()[0];
  EXPECT_EQ(std::vector<int>({w.lo, w.hi, w.plo, w.phi}), std::vector<int>({76, 96, 82, 88}));
  EXPECT_EQ(w.n, 0);
  // A start this far back keeps the 14-frame spacing from holding up the first report.
  EXPECT_EQ(w.last, -1000);
}

// A peak at bin 200 in some frames, flat in the others.
void Frames(FeedbackDetector& d, int count, bool present) {
  // Each LoadSpectrum and StepSpectrum pair is one frame, without any samples or FFT.
  auto db = Flat();
  if (present) db[200] = -40;
  for (int i = 0; i < count; ++i) {
    d.LoadSpectrum(db);
    d.StepSpectrum();
  }
}

TEST(FeedbackDetector, TracksAcrossGaps) {
  // The peak is last seen in frame 9. After a gap of 6 the track is still live; from 7 on it waits
  // in gone_. After 40 it is exactly at the limit and returns in frame 50; after 41 it has been
  // erased, and frame 51 starts a new track. The sums in observed are the ten frames with the
  // peak, six absences noted while live, one for each frame of the gap on return, and the new
  // peak.
  struct Case {
    int gap;          // frames without the peak after 10 with it
    size_t observed;  // the track's observations once it is back
    int born;
    size_t gone;
  };
  for (const Case& c : {Case{6, 17, 0, 0}, Case{7, 10 + 6 + 7 + 1, 0, 0}, Case{20, 10 + 6 + 20 + 1, 0, 0},
                        Case{40, 10 + 6 + 40 + 1, 0, 0}, Case{41, 1, 51, 0}}) {
    auto d = Make();
    Frames(*d, 10, true);
    Frames(*d, c.gap, false);
    Frames(*d, 1, true);
    ASSERT_EQ(d->Tracks().size(), 1u) << c.gap;
    const auto& t = d->Tracks()[0];
    EXPECT_EQ(t.hist.size(), c.observed) << c.gap;
    EXPECT_EQ(t.born, c.born) << c.gap;
    EXPECT_EQ(d->Gone().size(), c.gone) << c.gap;
    if (c.born == 0) {
      // The frames away are absent observations, with the level then at its bin.
      for (size_t i = 10; i + 1 < t.hist.size(); ++i) {
        EXPECT_FALSE(t.hist[i].present) << c.gap << " at " << i;
        EXPECT_EQ(t.hist[i].level, kFloor);
      }
    }
  }
}

TEST(FeedbackDetector, OnsetIsJudgedFromTheTenthFrame) {
  auto d = Make();
  Frames(*d, 10, true);
  ASSERT_EQ(d->Tracks().size(), 1u);
  EXPECT_FALSE(d->Tracks()[0].onset);  // ages 0 to 9
  Frames(*d, 1, true);
  EXPECT_TRUE(d->Tracks()[0].onset);
  // Out of nothing at once: an abrupt start.
  EXPECT_TRUE(d->Tracks()[0].abrupt);
}

TEST(FeedbackDetector, FindingsOfOneTrackAreFiveFramesApart) {
  auto d = Make();
  std::vector<int> at;
  for (int f = 0; f < 300; ++f) {
    auto db = Flat();
    // The rise is about 0.107 dB a frame. The 6 dB over the quietest settled level are reached at
    // frame 65, and until then the lack of growth keeps the confidence too low to report.
    db[200] = -60 + 10 * f * d->Dt();  // rising 10 dB/s
    d->LoadSpectrum(db);
    if (!d->StepSpectrum().empty()) at.push_back(f);
  }
  ASSERT_GE(at.size(), 2u);
  EXPECT_GE(at[0], 10);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 5) << at[i];
}

TEST(FeedbackDetector, SensitivityMovesTheThreshold) {
  // A track growing 10 dB/s, all present, loud over its floor, steady in
  // pitch, with some of its last 24 observations looking harmonic: 8 of
  // them give a confidence of about 0.55, 9 of about 0.40.
  struct Case {
    int harmonic;
    double sensitivity;
    std::optional<double> confidence;
  };
  for (const Case& c : {Case{8, 0.25, std::nullopt}, Case{8, 0.5, 0.55}, Case{8, 0.75, 0.55},
                        Case{9, 0.5, std::nullopt}, Case{9, 0.75, 0.40}}) {
    auto d = Make(48000, c.sensitivity);
    FeedbackDetector::Track t;
    t.hz = 2000;
    // An age of 100 puts the whole history among the settled observations. With grewAt at the
    // current frame 0 the growth counts as recent, though 24 observations are too few to prove it,
    // and onset = true skips the test for an abrupt start.
    t.born = -100;
    t.grewAt = 0;
    t.onset = true;
    for (int i = 0; i < 24; ++i) {
      t.Push({true, -30 + 10 * i * d->Dt(), 2000, 40, i < c.harmonic});
    }
    auto f = d->Judge(t);
    SCOPED_TRACE(std::to_string(c.harmonic) + " harmonic at " + std::to_string(c.sensitivity));
    ASSERT_EQ(f.has_value(), c.confidence.has_value());
    if (f) {
      // 8 of 24 is a ratio of 0.333 and scores 0.559; 9 of 24 is 0.375 and scores 0.412. A
      // perfectly steady pitch gives 0.982 and the prominence nearly 1, hence 0.55 and 0.40. The
      // second, 0.404 before rounding, just clears the 0.4 threshold.
      EXPECT_DOUBLE_EQ(f->confidence, *c.confidence);
      EXPECT_DOUBLE_EQ(f->growthDBs, 10);
      EXPECT_EQ(t.lastEmit, 0);
    }
  }
}

TEST(FeedbackDetector, SlopeAndSpread) {
  const double dt = 0.01;
  using Obs = FeedbackDetector::Obs;
  auto line = [&](std::vector<bool> present) {
    std::vector<Obs> w;
    for (size_t i = 0; i < present.size(); ++i) w.push_back({present[i], -40 + 10 * i * dt, 1000, 20, false});
    return w;
  };
  struct Case {
    std::string name;
    std::vector<Obs> w;
    double g;
    int span;
  };
  // In the third case the first present observation is at index 1 of 6, so the span is 5 although
  // only four are present. The slope stays 10 because the gaps keep their time.
  for (const Case& c :
       {Case{"four on a line", line({true, true, true, true}), 10, 4},
        Case{"three are too few", line({true, true, true, false}), 0, 0},
        Case{"gaps count for time", line({false, true, false, true, true, true}), 10, 5}, Case{"none", {}, 0, 0}}) {
    auto fit = FeedbackDetector::Slope(c.w, dt);
    EXPECT_NEAR(fit.g, c.g, 1e-9) << c.name;
    EXPECT_EQ(fit.span, c.span) << c.name;
    EXPECT_NEAR(fit.resid, 0, 1e-9) << c.name;
  }

  struct Spread {
    std::vector<double> x;
    double mad;
  };
  // The last list has the trend line -2, 0, 2, 4, 6, so the residuals are 2, 0, 2, 4, 4 and their
  // median is 2. Two numbers are too few and give 0.
  for (const Spread& c : {Spread{{5, 7}, 0}, Spread{{1, 2, 3, 4, 5}, 0}, Spread{{0, 0, 0, 0, 10}, 1.4826 * 2}}) {
    EXPECT_NEAR(FeedbackDetector::DetrendedMAD(c.x), c.mad, 1e-9);
  }
}

TEST(FeedbackFinding, JSONAndRounding) {
  // Compared as text, so the order of the keys and the form of the numbers are checked too.
  EXPECT_EQ(base::MarshalJSON(FindingJSON({2513.4, -18.2, 12.5, 0.71, std::nullopt})).value_or(""),
            R"({"hz":2513.4,"level_db":-18.2,"growth_db_s":12.5,"confidence":0.71})");
  EXPECT_EQ(base::MarshalJSON(FindingJSON({2000, -30, -120, 0.73, "approach"})).value_or(""),
            R"({"hz":2000,"level_db":-30,"growth_db_s":-120,"confidence":0.73,"kind":"approach"})");
  struct Case {
    double v;
    int digits;
    double want;
  };
  // 2.25, 0.125 and the others are exact in binary, so these are true halves and the result
  // depends only on the direction of rounding.
  for (const Case& c :
       {Case{2.25, 1, 2.3}, Case{-2.25, 1, -2.3}, Case{0.125, 2, 0.13}, Case{-0.5, 0, -1}, Case{2.5, 0, 3}}) {
    EXPECT_DOUBLE_EQ(RoundTo(c.v, c.digits), c.want) << c.v;
  }
  EXPECT_EQ(SensitivityOf("low"), 0.25);
  EXPECT_EQ(SensitivityOf("normal"), 0.5);
  EXPECT_EQ(SensitivityOf("high"), 0.75);
  // The match is case-sensitive, and text that isn't recognised falls back to the middle setting.
  EXPECT_EQ(SensitivityOf("HIGH"), 0.5);
}

}  // namespace
}  // namespace tovanel::detector
