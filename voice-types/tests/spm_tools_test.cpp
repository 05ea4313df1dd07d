// The encoder against Debian's SentencePiece tools: models trained by spm_train on a generated
// corpus, pieces compared with spm_export_vocab, encodings with spm_encode.
#include "voice-types/spm.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "voice-types/tests/model_builder.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the tools run
// in the environment of the test.
extern char** environ;

namespace voice_types {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Binary mode keeps the bytes of a model as they are. A file that cannot be opened reads as an
// empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a program with its standard input and output on files, no shell between.
int run(const std::vector<std::string>& argv, const fs::path& input, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child before the program starts; descriptors 0, 1 and 2 are its
  // input, output and error output.
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  // Truncating matters because the same output file is written again by later runs.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the call. The cast is needed because
  // posix_spawn takes pointers to non-const characters.
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // argv[0] must be a path, as posix_spawn does not search PATH.
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // Waiting here means that the output file is complete when the caller reads it.
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1, as does one that could not be
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lower-case pseudo-words from syllables, some with two-byte letters, in seeded sentences.
std::string generated_corpus() {
  const std::vector<std::string> syllables = {
      "cl", "ip", "th", "at",        "ch",         "wex", "o",  "ba", "ra", "ne", "lo",
      "mi", "ka", "tu", "s\xc3\xa9", "v\xc3\xb6r", "qu",  "an", "el", "is", "ng", "y"};
  // The fixed seed gives the same corpus on each run of a build, and so the same input for the
  // trainer.
  std::mt19937 generator(20240101);
  auto pick = [&](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
  };
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string word;
    // The initialiser draws the length once, from 1 to 4 syllables. In the condition it would be
    // drawn anew on each pass.
    for (std::size_t s = 0, n = 1 + pick(4); s < n; ++s)
      word += syllables[pick(syllables.size())];
    words.push_back(word);
  }
  std::string corpus;
  for (int line = 0; line < 4000; ++line) {
    // Sentences have 3 to 9 words, drawn from the same 400, so that words and their parts recur
    // often enough to be learned.
    for (std::size_t w = 0, n = 3 + pick(7); w < n; ++w) {
      if (w) corpus += ' ';
      corpus += words[pick(words.size())];
    }
    corpus += '\n';
  }
  return corpus;
}

// Wraps the three command-line tools around one working folder. The folder must exist before any
// method runs, and train also needs corpus.txt in it.
struct Tools {
  fs::path folder;

  fs::path path(const std::string& name) const { return folder / name; }

  // Trains a model; gives its file.
  fs::path train(const std::string& name, const std::vector<std::string>& options) const {
    std::vector<std::string> argv = {SPM_TRAIN, "--input=" + path("corpus.txt").string(),
                                     "--model_prefix=" + path(name).string()};
    argv.insert(argv.end(), options.begin(), options.end());
    // A failed run is reported without stopping, so the path returned may name a file that does
    // not exist; loading it then fails in the caller.
    EXPECT_EQ(run(argv, "/dev/null", path(name + ".train.log")), 0) << name;
    return path(name + ".model");
  }

  std::map<std::string, float> exported_vocab(const fs::path& model) const {
    const fs::path vocab = model.string() + ".vocab.txt";
    EXPECT_EQ(run({SPM_EXPORT_VOCAB, "--model=" + model.string(), "--output=" + vocab.string()},
                  "/dev/null", "/dev/null"),
              0);
    std::map<std::string, float> pieces;
    std::istringstream lines(read_file(vocab));
    for (std::string line; std::getline(lines, line);) {
      // A line holds the piece, a tab and its score as decimal text.
      const auto tab = line.find('\t');
      pieces[line.substr(0, tab)] = std::stof(line.substr(tab + 1));
    }
    return pieces;
  }

  // One line of pieces for each line of words.
  std::vector<Words> spm_encode(const fs::path& model, const std::vector<Words>& lines) const {
    // The stream is a temporary that closes at the end of this statement, so the phrases are on
    // disk before the tool opens the file.
    std::ofstream(path("phrases.txt")) << [&] {
      std::string text;
      for (const Words& words : lines) {
        for (std::size_t i = 0; i < words.size(); ++i)
          text += (i ? " " : "") + words[i];
        text += '\n';
      }
      return text;
    }();
    EXPECT_EQ(run({SPM_ENCODE, "--model=" + model.string(), "--output_format=piece"},
                  path("phrases.txt"), path("pieces.txt")),
              0);
    std::vector<Words> encoded;
    std::istringstream text(read_file(path("pieces.txt")));
    for (std::string line; std::getline(text, line);) {
      Words pieces;
      // Pieces are separated by spaces. A line without any still adds an empty entry, which keeps
      // the results in step with the input lines.
      std::istringstream parts(line);
      for (std::string part; parts >> part;)
        pieces.push_back(part);
      encoded.push_back(pieces);
    }
    return encoded;
  }
};

// Shares one folder and corpus among the tests of the suite. They are held in a static member
// because GoogleTest makes a new fixture object for each test.
class SpmTools : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real name
    // afterwards.
    std::string folder = (fs::temp_directory_path() / "quenda-spm.XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    tools_.folder = folder;
    std::ofstream(tools_.path("corpus.txt")) << generated_corpus();
  }
  static void TearDownTestSuite() { fs::remove_all(tools_.folder); }

  static Tools tools_;
};

Tools SpmTools::tools_;

// Goes by the text because the exported list carries no types. Byte pieces such as <0x41> have six
// characters.
bool is_dropped_piece(const std::string& text) {
  // Unknown, control and byte pieces, as the trainer names them.
  return text == "<unk>" || text == "<s>" || text == "</s>" || text == "<ctl>" ||
         (text.size() == 6 && text.starts_with("<0x"));
}

// Compares in both directions: exported pieces must be in the model unless dropped, and the equal
// count at the end rules out extra ones.
void expect_same_pieces(const SpmModel& model, const std::map<std::string, float>& exported) {
  std::size_t kept = 0;
  for (const auto& [text, score] : exported) {
    const auto found = model.pieces().find(text);
    if (is_dropped_piece(text)) {
      EXPECT_EQ(found, model.pieces().end()) << text;
      continue;
    }
    ++kept;
    ASSERT_NE(found, model.pieces().end()) << text;
    // The export went through decimal text, so a small part that grows with the score is allowed:
    // 0.0002 at a score of -10.
    EXPECT_NEAR(found->second, score, 1e-4 + 1e-5 * std::abs(score)) << text;
  }
  EXPECT_EQ(model.pieces().size(), kept);
}

TEST_F(SpmTools, LoadKeepsThePiecesOfATrainedUnigramModel) {
  const fs::path file =
      tools_.train("unigram", {"--model_type=unigram", "--vocab_size=250",
                               "--control_symbols=<ctl>", "--user_defined_symbols=<usr>"});
  const auto model = SpmModel::load(read_file(file));
  ASSERT_TRUE(model.has_value());
  expect_same_pieces(*model, tools_.exported_vocab(file));
  // User-defined pieces are kept, while the control piece requested alongside is expected to be
  // missing.
  EXPECT_TRUE(model->pieces().contains("<usr>"));
}

TEST_F(SpmTools, LoadKeepsThePiecesOfATrainedBpeModel) {
  const fs::path file =
      tools_.train("bpe", {"--model_type=bpe", "--vocab_size=400", "--byte_fallback=true"});
  const auto model = SpmModel::load(read_file(file));
  ASSERT_TRUE(model.has_value());
  const auto exported = tools_.exported_vocab(file);
  // Makes sure that the export does contain byte pieces; otherwise the check that they are dropped
  // would test nothing.
  EXPECT_TRUE(exported.contains("<0x41>"));
  expect_same_pieces(*model, exported);
}

TEST_F(SpmTools, EncodeMatchesSpmEncodeOnUnigramModels) {
  const std::vector<std::string> phrases = {
      "Clip that, chat!",
      "wexo clip that",
      "Banana",
      "THRALO qu'is",
      "s\xc3\xa9v\xc3\xb6rng",
      "mi ka tu ne lo",
      "clipclipclipthatthat",
      "yyyyyyyyyy o",
      "ng",
      "o",
      "Wexoo, clip it",
      "elisanquatch vörs\xc3\xa9",
      // Letters the corpus never had: no piece covers them.
      "zebra",
      "clip that z",
  };
  // A small vocabulary forces words into many short pieces and a large one offers longer pieces,
  // so different splits get compared.
  for (const int vocab : {120, 250, 600}) {
    const fs::path file =
        tools_.train("unigram" + std::to_string(vocab),
                     {"--model_type=unigram", "--vocab_size=" + std::to_string(vocab),
                      "--hard_vocab_limit=false"});
    const auto model = SpmModel::load(read_file(file));
    ASSERT_TRUE(model.has_value()) << vocab;
    std::vector<Words> lines;
    // The tool gets the words after splitting, joined by spaces, so that case and punctuation
    // cannot cause a difference.
    for (const auto& phrase : phrases)
      lines.push_back(split_words(phrase));
    const std::vector<Words> expected = tools_.spm_encode(file, lines);
    // Stops here if the counts differ, as the loop below pairs the two lists by index.
    ASSERT_EQ(expected.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto encoded = model->encode(lines[i]);
      // Text the vocabulary lacks shows up in the tool's output as a piece the model does not
      // hold, which is how such phrases are recognised.
      const bool covered = std::ranges::all_of(
          expected[i], [&](const std::string& piece) { return model->pieces().contains(piece); });
      if (!covered) {
        // The tool writes uncovered text as an unknown piece; the encoder yields nothing.
        EXPECT_FALSE(encoded.has_value()) << phrases[i];
        continue;
      }
      ASSERT_TRUE(encoded.has_value()) << phrases[i];
      EXPECT_EQ(*encoded, expected[i]) << "vocabulary " << vocab << ": " << phrases[i];
    }
  }
}

// A hand-built model the tool accepts: an unknown and two control pieces before the given ones, a
// unigram trainer spec and an identity normaliser that leads words with the word-start mark.
std::string tool_model(const std::vector<std::pair<std::string, float>>& scored) {
  using namespace testing_model;
  const std::string trainer = tag(3, 0) + varint(1);
  const std::string normalizer = length_delimited(1, "identity") + tag(3, 0) + varint(1) +
                                 tag(4, 0) + varint(1) + tag(5, 0) + varint(1);
  // The fields are simply joined. The special pieces come first, and load drops them again, so the
  // encoder sees just the given ones.
  return piece(piece_message("<unk>", 0.0f, 2)) + piece(piece_message("<s>", 0.0f, 3)) +
         piece(piece_message("</s>", 0.0f, 3)) + pieces(scored) + length_delimited(2, trainer) +
         length_delimited(3, normalizer);
}

TEST_F(SpmTools, BreaksExactTiesAsTheToolDoes) {
  using testing_model::kMark;
  struct Case {
    std::vector<std::pair<std::string, float>> scored;
    Words words;
    Words expected;
  };
  // In the second case the mark with ab plus c, and the mark with a plus bc, both score -2.0; bc
  // is the longer last piece and wins. Halves and whole numbers are exact in binary, so these ties
  // hold in single and double precision.
  const Case cases[] = {
      {{{kMark + "ab", -1.0f}, {kMark + "a", -0.5f}, {"b", -0.5f}}, {"ab"}, {kMark + "ab"}},
      {{{kMark + "ab", -1.0f}, {kMark + "a", -1.0f}, {"bc", -1.0f}, {"c", -1.0f}},
       {"abc", "ab"},
       {kMark + "a", "bc", kMark + "ab"}},
  };
  for (const auto& c : cases) {
    const fs::path file = tools_.path("tie.model");
    // As a temporary the stream is closed before the file is read back, and each case overwrites
    // the file of the one before.
    std::ofstream(file, std::ios::binary) << tool_model(c.scored);
    const auto model = SpmModel::load(read_file(file));
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->encode(c.words), c.expected);
    EXPECT_EQ(tools_.spm_encode(file, {c.words}), std::vector<Words>{c.expected});
  }
}

TEST_F(SpmTools, SumsScoresInSinglePrecisionWhereTheToolUsesDouble) {
  using testing_model::kMark;
  // -0.1f + -0.2f rounds to -0.3f: in single precision a tie, which the longer last piece wins.
  // The tool adds in double precision, where the two pieces score a little higher.
  const fs::path file = tools_.path("near-tie.model");
  std::ofstream(file, std::ios::binary)
      << tool_model({{kMark + "a", -0.1f}, {"b", -0.2f}, {kMark + "ab", -0.3f}});
  const auto model = SpmModel::load(read_file(file));
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->encode(Words{"ab"}), Words{kMark + "ab"});
  // In double precision the two parts add up to about -0.3000000045, just above the -0.3000000119
  // that -0.3f really holds, so here the tool prefers the split.
  EXPECT_EQ(tools_.spm_encode(file, {{"ab"}}), (std::vector<Words>{{kMark + "a", "b"}}));
}

}  // namespace
}  // namespace voice_types
