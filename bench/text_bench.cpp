// The text primitives run over every byte of every page. These benchmarks set find_text,
// text_between and replace_subtext over a 10 MB code page 936 text beside a plain byte search
// of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "core/text.h"
#include "text/markers.h"

namespace {

using quelvor::Text;

// About 10 MB of ASCII markup and Chinese text, with second bytes below 0x80 as code page 936
// allows, and the marker searched for only at the very end.
const std::string& page() {
  static const std::string text = [] {
    std::mt19937 rng(936);
    std::string s;
    const std::size_t size = 10u << 20;
    s.reserve(size + 64);
    while (s.size() < size) {
      if (rng() % 3 == 0) {
        s += "<li><a href=\"/playbook/?896-0-12.html\">";
      } else {
        for (int i = 0; i < 40; ++i) {
          s += static_cast<char>(0x81 + rng() % 0x7E);
          const auto trail = static_cast<unsigned>(0x40 + rng() % 0xBF);
          s += static_cast<char>(trail == 0x7F ? 0x80 : trail);
        }
      }
    }
    s += "</a></li></ul></div></div><div class=\"numlist border intro\">";
    s += "var datas=(\"http://127.0.0.1/a.mp3&x";
    return s;
  }();
  return text;
}

// Two markers the program looks for: one whose first byte is rare in the page, and the end of
// the episode list, whose first byte "<" starts every tag.
const char* needle(const benchmark::State& state) {
  return state.range(0) == 0 ? "var datas=(\""
                             : "</a></li></ul></div></div><div class=\"numlist border intro\">";
}

void BM_StringViewFind(benchmark::State& state) {
  const std::string_view hay = page();
  const std::string_view what = needle(state);
  for (auto _ : state) benchmark::DoNotOptimize(hay.find(what));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hay.size()));
}
BENCHMARK(BM_StringViewFind)->Arg(0)->Arg(1);

void BM_Memmem(benchmark::State& state) {
  const std::string& hay = page();
  const std::string_view what = needle(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(::memmem(hay.data(), hay.size(), what.data(), what.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hay.size()));
}
BENCHMARK(BM_Memmem)->Arg(0)->Arg(1);

void BM_FindText(benchmark::State& state) {
  const Text hay = Text::up_to_zero(page());
  const char* what = needle(state);
  for (auto _ : state) benchmark::DoNotOptimize(quelvor::find_text(hay, what, 1, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hay.size()));
}
BENCHMARK(BM_FindText)->Arg(0)->Arg(1);

void BM_FindTextIgnoreCase(benchmark::State& state) {
  const Text hay = Text::up_to_zero(page());
  for (auto _ : state) benchmark::DoNotOptimize(quelvor::find_text(hay, "VAR DATAS=(", 1, true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hay.size()));
}
BENCHMARK(BM_FindTextIgnoreCase);

void BM_TextBetween(benchmark::State& state) {
  const Text hay = Text::up_to_zero(page());
  for (auto _ : state) {
    benchmark::DoNotOptimize(quelvor::text_between(hay, "var datas=(#\xD2\xFD\xBA\xC5", "&"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hay.size()));
}
BENCHMARK(BM_TextBetween);

// Many matches: every list item's opening tag is replaced.
void BM_ReplaceSubtext(benchmark::State& state) {
  const Text hay = Text::up_to_zero(page());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quelvor::replace_subtext(hay, "<li>", "<LI>", 1, quelvor::kAllOccurrences, true));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hay.size()));
}
BENCHMARK(BM_ReplaceSubtext);

}  // namespace

BENCHMARK_MAIN();
