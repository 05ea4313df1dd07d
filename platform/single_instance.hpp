#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace quenda::platform {

// One running instance per user: the first start claims it; a later start hands its command
// line to the running one and ends.
class SingleInstance {
 public:
  // The command line of a later start (program path first) and its working folder. Called on
  // one of the facility's own threads, one start at a time.
  using OnStart = std::function<void(std::vector<std::string> args, std::string working_folder)>;

  enum class Claim {
    // This process is the running instance; later starts reach on_start.
    running,
    // Another instance runs and has received this command line; this process should end.
    handed_over,
  };

  virtual ~SingleInstance() = default;
  virtual Result<Claim> claim(const std::vector<std::string>& args,
                              const std::string& working_folder, OnStart on_start) = 0;
};

// The Linux form: a lock file and a Unix socket in a folder of mode 0700 under
// $XDG_RUNTIME_DIR (else the temporary folder, named with the user id). Only processes of the
// same user are heard; a message is one JSON array of strings (working folder, then arguments),
// at most 64 KiB, sent whole within 2 s.
std::unique_ptr<SingleInstance> make_single_instance(std::string identifier);

// The message a later start sends, and its reading; nothing when it is not an array of strings
// with the working folder first.
std::string encode_start_message(const std::vector<std::string>& args,
                                 const std::string& working_folder);
bool decode_start_message(std::string_view text, std::vector<std::string>& args,
                          std::string& working_folder);

}  // namespace quenda::platform
