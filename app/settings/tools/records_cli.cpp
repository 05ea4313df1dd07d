// records-cli RECORD FROM TO: reads one record from standard input (FROM "text" or "value") and
// prints it written as TO ("compact", "pretty" or "value"), or "refused: " and the reason.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/settings/clip_records.hpp"
#include "app/settings/key_rules.hpp"
#include "app/settings/mixer.hpp"
#include "app/settings/requests.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/update_records.hpp"
#include "common/json/parse.hpp"
#include "common/json/record.hpp"
#include "common/json/write.hpp"
#include "voice-types/config.hpp"

namespace {

using namespace quenda;

enum class From { text, value };
enum class To { compact, pretty, value };

template <class R>
Result<R> read_record(std::string_view input, From from) {
  if (from == From::text) return record::read_text<R>(input);
  // As a command argument is: parsed first (a repeated key keeps its last occurrence).
  Result<json::Value> value = json::parse(input);
  if (!value) return value.take_error();
  return record::read_value<R>(*value);
}

template <class R>
Result<std::string> convert(std::string_view input, From from, To to) {
  Result<R> read = read_record<R>(input, from);
  if (!read) return read.take_error();
  switch (to) {
    case To::compact:
      return record::to_compact(*read);
    case To::pretty:
      return record::to_pretty(*read);
    case To::value:
      return json::to_compact(record::to_value(*read));
  }
  return Error("unknown output form");
}

struct Entry {
  std::string_view name;
  Result<std::string> (*convert)(std::string_view input, From from, To to);
};

// Every record the tool knows: one line each.
constexpr Entry known_records[] = {
    {"Event", convert<records::Event>},
    {"Settings", convert<records::Settings>},
    {"MixerConfig", convert<records::MixerConfig>},
    {"Channel", convert<records::Channel>},
    {"PreCable", convert<records::PreCable>},
    {"LegacyMirror", convert<records::LegacyMirror>},
    {"LegacyTarget", convert<records::LegacyTarget>},
    {"CableInfo", convert<records::CableInfo>},
    {"ClipVoiceConfig", convert<records::ClipVoiceConfig>},
    {"KeyRule", convert<records::KeyRule>},
    {"ClipMeta", convert<records::ClipMeta>},
    {"ClipEntry", convert<records::ClipEntry>},
    {"ExportRequest", convert<records::ExportRequest>},
    {"TrackChoice", convert<records::TrackChoice>},
    {"StartReq", convert<records::StartReq>},
    {"CapturePrefs", convert<records::CapturePrefs>},
    {"Manifest", convert<records::Manifest>},
    {"FileEntry", convert<records::FileEntry>},
    {"Plan", convert<records::Plan>},
    {"Outcome", convert<records::Outcome>},
    {"VoiceConfig", convert<voice_types::Config>},
    {"UpdateStatus", convert<records::UpdateStatus>},
};

int usage() {
  std::cerr << "usage: records-cli RECORD text|value compact|pretty|value < input\nrecords:";
  for (const Entry& entry : known_records)
    std::cerr << ' ' << entry.name;
  std::cerr << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  std::string_view name = argv[1], from_word = argv[2], to_word = argv[3];
  const Entry* entry = nullptr;
  for (const Entry& known : known_records) {
    if (known.name == name) entry = &known;
  }
  if (entry == nullptr) return usage();
  From from;
  if (from_word == "text") {
    from = From::text;
  } else if (from_word == "value") {
    from = From::value;
  } else {
    return usage();
  }
  To to;
  if (to_word == "compact") {
    to = To::compact;
  } else if (to_word == "pretty") {
    to = To::pretty;
  } else if (to_word == "value") {
    to = To::value;
  } else {
    return usage();
  }

  std::string input(std::istreambuf_iterator<char>(std::cin), {});
  Result<std::string> written = entry->convert(input, from, to);
  if (!written) {
    std::cout << "refused: " << written.error().text() << '\n';
    return 1;
  }
  std::cout << *written << '\n';
  return 0;
}
