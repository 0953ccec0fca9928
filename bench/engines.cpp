// The two engines of core/pattern.h and core/text.h on the program's busiest work: the Remote
// Admin answer lines that the parser hands to the patterns (lines with non-ASCII characters; ASCII
// lines take the parser's own fast path), a chat line's control characters, and the case rules
// over player names. Argument 0 is RE2 / utf8proc, 1 the standard library's regex / the tables.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/pattern.h"
#include "core/text.h"
#include "core/text_engines.h"

namespace {

using tvn::Pattern;
using tvn::PatternEngine;

PatternEngine patternEngine(const benchmark::State& state) {
  return state.range(0) == 0 ? PatternEngine::re2 : PatternEngine::stdRegex;
}

// 400 rotation lines with accented map names, one of them current.
std::vector<std::string> rotationLines() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 400; ++i) {
    const char* current = i == 137 ? " (CURRENT MISSION)" : "";
    lines.push_back(fmt::format("{}: Carte_D\xc3\xa9sert_{:03}_TKOTH.bms{}", i, i, current));
  }
  return lines;
}

std::vector<std::string> settingLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 27; ++i) lines.push_back(fmt::format("Setting{} = Caf\xc3\xa9 {}", i, i));
  return lines;
}

void matchLines(benchmark::State& state, const char* expression, const std::vector<std::string>& lines) {
  if (!tvn::patternEngineBuilt(patternEngine(state))) {
    state.SkipWithError("engine not built");
    return;
  }
  const Pattern p(expression, patternEngine(state));
  size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  for (auto _ : state) {
    size_t found = 0;
    for (const auto& l : lines) found += tvn::patternFind(p, l) ? 1 : 0;
    if (found != lines.size()) state.SkipWithError("a line did not match");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_RotationLines(benchmark::State& state) {
  static const auto lines = rotationLines();
  matchLines(state, R"((?i)^\s*(\d+):\s*(.+?\.bms)\b(.*)$)", lines);
}
BENCHMARK(BM_RotationLines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SettingLines(benchmark::State& state) {
  static const auto lines = settingLines();
  matchLines(state, R"(^\s*([A-Za-z][A-Za-z0-9]*)\s*=\s*(.*)$)", lines);
}
BENCHMARK(BM_SettingLines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ChatControlChars(benchmark::State& state) {
  if (!tvn::patternEngineBuilt(patternEngine(state))) {
    state.SkipWithError("engine not built");
    return;
  }
  const Pattern p("[\\x00-\\x1f\\x7f]", patternEngine(state));
  const std::string line = "gg \xc3\xa9quipe,\tthat was close \x01 round 12 \xe2\x80\x94 rematch?";
  for (auto _ : state) benchmark::DoNotOptimize(tvn::patternReplaceAll(p, line, " "));
}
BENCHMARK(BM_ChatControlChars)->Arg(0)->Arg(1);

const tvn::TextRunes* textEngine(const benchmark::State& state) {
  return tvn::textRunes(state.range(0) == 0 ? tvn::TextEngine::utf8proc : tvn::TextEngine::tables);
}

// Player names: ASCII, Latin-1, Cyrillic, Greek, a sharp s, a Kelvin sign.
const std::vector<std::string> names = {
    "Player_01", "J\u00f6rg", "\u0412\u0430\u0441\u044f", "\u039f\u0394\u03a5\u03a3", "Red Fox 8", "Stra\u00dfe",
    "\u212aing", "Z\u00e9ro"};

void BM_LowerNames(benchmark::State& state) {
  const tvn::TextRunes* r = textEngine(state);
  if (r == nullptr) {
    state.SkipWithError("engine not built");
    return;
  }
  for (auto _ : state) {
    for (const auto& n : names) benchmark::DoNotOptimize(tvn::text_rules::toLower(*r, n));
  }
}
BENCHMARK(BM_LowerNames)->Arg(0)->Arg(1);

void BM_EqualFoldNames(benchmark::State& state) {
  const tvn::TextRunes* r = textEngine(state);
  if (r == nullptr) {
    state.SkipWithError("engine not built");
    return;
  }
  for (auto _ : state) {
    size_t equal = 0;
    for (const auto& a : names) {
      for (const auto& b : names) equal += tvn::text_rules::equalFold(*r, a, tvn::text_rules::toUpper(*r, b)) ? 1 : 0;
    }
    benchmark::DoNotOptimize(equal);
  }
}
BENCHMARK(BM_EqualFoldNames)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
