// quenda-engine: the capture engine, a child program of the main program. Requests come as
// JSON lines on standard input, replies and events leave as JSON lines on standard output.

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "engine-types/protocol.hpp"
#include "engine/engine_log.hpp"
#include "engine/loop.hpp"
#include "engine/obs/paths.hpp"
#include "platform/capture_access.hpp"
#include "platform/environment.hpp"
#include "platform/paths.hpp"

namespace quenda::engine {
namespace {

std::filesystem::path executable_folder() {
  return platform::running_program_path().parent_path();
}

void start_thread(const char* name, std::function<void()> body) {
  std::thread thread(std::move(body));
  pthread_setname_np(thread.native_handle(), name);
  thread.detach();
}

// Ends the process without running static destructors under the reader and ticker threads,
// which are never joined.
[[noreturn]] void finish() {
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

[[noreturn]] void run_program() {
  // A reader that went away must not end the engine: lines are lost until the input ends.
  std::signal(SIGPIPE, SIG_IGN);
  platform::Environment& environment = platform::real_environment();
  open_log(platform::data_folder(environment) / "logs");
  log_line("--- quenda-engine start pid=" + std::to_string(getpid()));

  Result<obs::Paths> paths = obs::Paths::find(executable_folder(), environment);
  if (!paths) {
    standard_output().emit(json::Object{
        {"event", name_of(Event::fault)}, {"fatal", true}, {"message", paths.error().message()}});
    finish();
  }

  Channel& channel = process_channel();
  start_thread("ticker", [&channel] { tick_loop(channel); });
  start_thread("stdin reader",
               [&channel] { read_requests(STDIN_FILENO, channel, standard_output()); });
  standard_output().emit(json::Object{{"event", name_of(Event::ready)}, {"pid", getpid()}});

  Services services{libobs_backend(), SystemQueries::real(), platform::capture_access(),
                    standard_output()};
  Loop loop(services, std::move(paths).value());
  run(loop, channel);
  finish();
}

}  // namespace quenda::engine

int main() {
  quenda::engine::run_program();
}
