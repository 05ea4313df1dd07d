// records-cli RECORD FROM TO: reads one record from standard input (FROM "text" or "value") and
// prints it written as TO ("compact", "pretty" or "value"), or "refused: " and the reason.
// records-cli typescript: prints the pages' TypeScript for the records they read and send and the
// names of the events they listen to (ui/src/lib/records.ts).

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "app/bridge/events.hpp"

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

enum class Pages { unused, used };

struct Entry {
  std::string_view name;
  Result<std::string> (*convert)(std::string_view input, From from, To to);
  std::type_index type;
  std::vector<record::FieldShape> (*fields)();
  // Whether the pages read or send it, and so have its TypeScript type.
  Pages pages;
};

template <class R>
Entry entry(std::string_view name, Pages pages) {
  return {name, convert<R>, typeid(R), record::fields_of<R>, pages};
}

// Every record the tool knows: one line each.
const Entry known_records[] = {
    entry<records::Event>("Event", Pages::used),
    entry<records::Settings>("Settings", Pages::used),
    entry<records::MixerConfig>("MixerConfig", Pages::used),
    entry<records::Channel>("Channel", Pages::used),
    entry<records::PreCable>("PreCable", Pages::unused),
    entry<records::LegacyMirror>("LegacyMirror", Pages::used),
    entry<records::LegacyTarget>("LegacyTarget", Pages::used),
    entry<records::CableInfo>("CableInfo", Pages::unused),
    entry<records::ClipVoiceConfig>("ClipVoiceConfig", Pages::used),
    entry<records::KeyRule>("KeyRule", Pages::used),
    entry<records::ClipMeta>("ClipMeta", Pages::unused),
    entry<records::ClipEntry>("ClipEntry", Pages::used),
    entry<records::ExportRequest>("ExportRequest", Pages::used),
    entry<records::TrackChoice>("TrackChoice", Pages::used),
    entry<records::StartReq>("StartReq", Pages::unused),
    entry<records::CapturePrefs>("CapturePrefs", Pages::unused),
    entry<records::Manifest>("Manifest", Pages::unused),
    entry<records::FileEntry>("FileEntry", Pages::unused),
    entry<records::Plan>("Plan", Pages::unused),
    entry<records::Outcome>("Outcome", Pages::unused),
    entry<voice_types::Config>("VoiceConfig", Pages::used),
    entry<records::UpdateStatus>("UpdateStatus", Pages::used),
};

const Entry* entry_of(std::type_index type) {
  for (const Entry& known : known_records) {
    if (known.type == type) return &known;
  }
  return nullptr;
}

std::string type_script(const record::Shape& shape);

std::string element_type(const record::Shape& shape) {
  std::string element = type_script(shape.element.front());
  // "a | b" needs brackets before "[]".
  if (element.find(" | ") != std::string::npos) return '(' + element + ')';
  return element;
}

std::string type_script(const record::Shape& shape) {
  using Kind = record::Shape::Kind;
  switch (shape.kind) {
    case Kind::boolean:
      return "boolean";
    case Kind::number:
      return "number";
    case Kind::string:
      return "string";
    case Kind::any:
      return "unknown";
    case Kind::list:
      return element_type(shape) + "[]";
    case Kind::fixed: {
      std::string tuple = "[";
      for (std::size_t i = 0; i < shape.length; ++i)
        tuple += (i > 0 ? ", " : "") + type_script(shape.element.front());
      return tuple + ']';
    }
    case Kind::optional: {
      std::string element = type_script(shape.element.front());
      return element == "unknown" ? element : element + " | null";
    }
    case Kind::record: {
      const Entry* nested = entry_of(*shape.record);
      return nested ? std::string(nested->name) : "unknown";
    }
  }
  return "unknown";
}

// The interface of one record; an optional member's key may be left out.
std::string interface_of(const Entry& entry) {
  std::string out = "export interface " + std::string(entry.name) + " {\n";
  for (const record::FieldShape& field : entry.fields()) {
    const bool optional = field.shape.kind == record::Shape::Kind::optional;
    out += "  " + std::string(field.key) + (optional ? "?: " : ": ") + type_script(field.shape) +
           ";\n";
  }
  return out + "}\n";
}

std::string type_script_module() {
  std::string out =
      "// Written by records-cli typescript from the C++ declarations; do not edit.\n"
      "// The records the pages read and send, and the names of the events the backend sends.\n";
  for (const Entry& known : known_records) {
    if (known.pages == Pages::used) out += '\n' + interface_of(known);
  }
  out += "\nexport const EVENTS = [\n";
  for (const app::events::Listed& event : app::events::every)
    out += "  '" + std::string(event.name) + "',\n";
  out += "] as const;\n\nexport type EventName = (typeof EVENTS)[number];\n";
  return out;
}

int usage() {
  std::cerr << "usage: records-cli RECORD text|value compact|pretty|value < input\n"
               "       records-cli typescript\nrecords:";
  for (const Entry& entry : known_records)
    std::cerr << ' ' << entry.name;
  std::cerr << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "typescript") {
    std::cout << type_script_module();
    return 0;
  }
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
