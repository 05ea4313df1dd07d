// Reads and rewrites a clip index of 10,000 ClipMeta-like entries (about 4 MB) with the record
// core, and with nlohmann::json parsing and dumping the same text, and prints the times.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/parse.hpp"
#include "common/json/record.hpp"
#include "common/json/tests/sample_records.hpp"
#include "common/json/write.hpp"

namespace bench {

using namespace quenda;

struct Clip {
  std::string game;
  std::string game_name;
  std::string mode;
  std::vector<std::string> tracks;
  std::uint64_t saved_at = 0;
  std::string cut_from;
  std::vector<double> cut_range;
  std::vector<std::string> cuts;
  bool trimmed = false;
  std::vector<samples::Event> events;
  bool scanned = false;
  std::uint32_t scan_version = 0;
};

// The tag argument selects this overload for Clip. The static is built on the first call, so later
// reads and writes share one field list.
inline const auto& declaration(record::of<Clip>) {
  static const auto declared = record::with_defaults<Clip>(
      "ClipMeta", record::field("game", &Clip::game), record::field("gameName", &Clip::game_name),
      record::field("mode", &Clip::mode), record::field("tracks", &Clip::tracks),
      record::field("savedAt", &Clip::saved_at), record::field("cutFrom", &Clip::cut_from),
      record::field("cutRange", &Clip::cut_range), record::field("cuts", &Clip::cuts),
      record::field("trimmed", &Clip::trimmed), record::field("events", &Clip::events),
      record::field("scanned", &Clip::scanned), record::field("scanVersion", &Clip::scan_version));
  return declared;
}

using Index = std::vector<std::pair<std::string, Clip>>;

// The seed is fixed, so with the same standard library each run of the program builds the same
// index and its times stay comparable.
Index make_index(int count) {
  std::mt19937 random(7);
  auto between = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const char* games[] = {"VALORANT", "Counter-Strike 2", "Rocket League", "Elden Ring", ""};
  const char* kinds[] = {"kill", "ace", "ability", "round"};
  Index index;
  for (int i = 0; i < count; ++i) {
    Clip clip;
    std::string game = games[i % 5];
    // The fifth game is the empty name: such a clip has no executable, and its folder becomes
    // Desktop.
    clip.game = game.empty() ? "" : game + ".exe";
    clip.game_name = game;
    clip.mode = i % 3 ? "replay" : "recording";
    clip.tracks = {"Mixed audio", "System", "Microphone"};
    clip.saved_at = 1765000000 + std::uint64_t(i) * 97;
    std::string folder = "C:\\Users\\me\\Videos\\Quenda\\" + (game.empty() ? "Desktop" : game);
    if (i % 4 == 0) {
      clip.cut_from = folder + "\\Replay " + std::to_string(i - 1) + ".mp4";
      // The start falls in 0 to 60 and the end in 60 to 120, so the range never runs backwards. A
      // braced list is evaluated left to right, which fixes the order of the random draws.
      clip.cut_range = {between(0, 60000) / 1000.0, between(60000, 120000) / 1000.0};
    }
    for (int c = between(0, 1); c > 0; --c) {
      clip.cuts.push_back(folder + "\\Cut\\Replay " + std::to_string(i) + " cut " +
                          std::to_string(c) + ".mp4");
    }
    clip.trimmed = i % 7 == 0;
    for (int e = between(0, 4); e > 0; --e) {
      // The quotation marks here, like the backslashes in the paths, must be escaped in JSON, so
      // the timed work includes decoding and writing escapes.
      clip.events.push_back({between(0, 1200000) / 10000.0, kinds[between(0, 3)],
                             "Enemy \"" + std::to_string(between(1, 5)) + "\" down"});
    }
    clip.scanned = !clip.events.empty();
    clip.scan_version = 3;
    index.emplace_back(folder + "\\Replay " + std::to_string(i) + ".mp4", std::move(clip));
  }
  return index;
}

void write_index(const Index& index, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [key, clip] : index) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, key);
    out += ':';
    record::write_compact(clip, out);
  }
  out += '}';
}

// Replaces the index with the entries of one JSON object, in text order and without looking for
// repeated keys. On false, the entries begun before the failure remain in it.
bool read_index(std::string_view text, Index& index) {
  index.clear();
  json::TextReader reader(text);
  json::TextReader::Form form;
  if (!reader.open_record(form, "a map") || form != json::TextReader::Form::object) return false;
  std::string_view key;
  for (bool first = true;; first = false) {
    switch (reader.next_key(first, key)) {
      case json::TextReader::Step::refused:
        return false;
      case json::TextReader::Step::end:
        return reader.finish();
      case json::TextReader::Step::item:
        break;
    }
    // The key is copied before the value is read, because the view may point into the reader's
    // scratch text, which a later escaped string overwrites.
    auto& [name, clip] = index.emplace_back(std::string(key), Clip{});
    if (!reader.read_colon() || !record::read_from(reader, clip)) return false;
  }
}

// The best of several runs, in milliseconds.
template <class Work>
double best_ms(int runs, Work&& work) {
  // The smallest time is kept because other work on the machine adds to a run; the first run
  // replaces this starting figure.
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  return best;
}

}  // namespace bench

// Each phase feeds the next: the generated text is read into index, and index is written back and
// compared before a time is printed.
int main() {
  using namespace bench;
  constexpr int runs = 15;
  std::string text;
  write_index(make_index(10000), text);
  double megabytes = text.size() / 1e6;

  Index index;
  double read_ms = best_ms(runs, [&] {
    // A refused text ends the program, since the time of a partial read would mean nothing.
    if (!read_index(text, index)) std::abort();
  });
  std::string rewritten;
  double write_ms = best_ms(runs, [&] {
    // Clearing keeps the string's storage, so runs after the first need not grow it again.
    rewritten.clear();
    write_index(index, rewritten);
  });
  if (rewritten != text) {
    std::fprintf(stderr, "the rewritten index differs from the text read\n");
    return 1;
  }

  quenda::json::Value value;
  // Each run also pays for freeing the value of the run before, as the nlohmann parse below does
  // with its document.
  double value_read_ms = best_ms(runs, [&] { value = quenda::json::parse(text).value(); });
  std::string value_text;
  double value_write_ms = best_ms(runs, [&] { value_text = quenda::json::to_compact(value); });

  nlohmann::json document;
  double nlohmann_read_ms = best_ms(runs, [&] { document = nlohmann::json::parse(text); });
  std::string dumped;
  double nlohmann_write_ms = best_ms(runs, [&] { dumped = document.dump(); });

  auto line = [&](const char* what, double ms) {
    // Throughput counts the text in units of 1e6 bytes: 4 MB in 8 ms is 500 MB/s.
    std::printf("  %-44s %8.2f ms  %7.1f MB/s\n", what, ms, megabytes / (ms / 1000));
  };
  std::printf("clip index: %zu entries, %.2f MB, best of %d runs\n", index.size(), megabytes, runs);
  line("record reader (text to 10,000 records)", read_ms);
  line("record writer (10,000 records to text)", write_ms);
  line("json::parse (text to value)", value_read_ms);
  line("json::to_compact (value to text)", value_write_ms);
  line("nlohmann::json::parse", nlohmann_read_ms);
  line("nlohmann::json::dump", nlohmann_write_ms);
  // Above 1.00 the record reader took less time: 20 ms against 5 ms prints 4.00x.
  std::printf("record reader vs nlohmann parse: %.2fx faster\n", nlohmann_read_ms / read_ms);
  std::printf("record writer vs nlohmann dump:  %.2fx faster\n", nlohmann_write_ms / write_ms);
  return 0;
}
