#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/voicecmd/tests/fakes.hpp"

namespace quenda::voicecmd::testing {

// Trains a small upper-case BPE model with Debian's spm_train; its "bpe.model" lands in the
// folder. True when it worked.
inline bool train_bpe_model(const fs::path& folder) {
  std::string corpus;
  for (int i = 0; i < 50; ++i)
    corpus += "CLIP THAT CHAT\nWEXOO CLIP THAT\nCLIP THAT WEXOO\nTHAT CHAT CLIP IT\n";
  write_file(folder / "corpus.txt", corpus);
  const std::string command = std::string(SPM_TRAIN) +
                              " --input=" + (folder / "corpus.txt").string() +
                              " --model_prefix=" + (folder / "bpe").string() +
                              " --vocab_size=30 --model_type=bpe --hard_vocab_limit=false"
                              " --character_coverage=1.0 >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace quenda::voicecmd::testing
