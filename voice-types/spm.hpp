#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace voice_types {

// Cuts a wake phrase into lower-cased words: runs of Unicode letters, digits and the ASCII
// apostrophe. Everything else, the typographic apostrophe and the hyphen included, separates words.
std::vector<std::string> split_words(std::string_view phrase);

// The pieces of a SentencePiece model with their scores, read straight from the model file, and
// the best-scoring segmentation of words into those pieces: the keyword spotter's input form.
class SpmModel {
 public:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using Pieces = std::unordered_map<std::string, float, TextHash, std::equal_to<>>;

  // Nothing when the data is empty, malformed in any way, or holds no normal, user-defined or
  // unused piece. No partial model is ever returned.
  static std::optional<SpmModel> load(std::string_view bytes);

  // The pieces of all words in order, each word led by the word-start mark; nothing when any word
  // cannot be written with the model's pieces.
  std::optional<std::vector<std::string>> encode(std::span<const std::string> words) const;

  const Pieces& pieces() const { return pieces_; }

 private:
  explicit SpmModel(Pieces pieces) : pieces_(std::move(pieces)) {}

  bool encode_word(std::string_view word, std::vector<std::string>& out) const;

  Pieces pieces_;
};

}  // namespace voice_types
