/*
 * Gives the media tests one helper that runs a program with piped input and output, and a second
 * that uses it to have FFmpeg make a small clip with known properties. Failures show up as test
 * failures, not as return values.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace quenda::media::testing {

// Runs a program to its end with input bytes; its standard output, or a test failure.
inline std::string run_program(const std::filesystem::path& program,
                               std::vector<std::string> arguments, std::string_view input = {}) {
  platform::ProgramStart start;
  start.program = program;
  start.arguments = std::move(arguments);
  start.input = platform::StreamSetup::piped;
  start.output = platform::StreamSetup::piped;
  auto child = platform::real_process_launcher().start(start);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().text());
  if (!child) return "";
  // The whole input is written before any output is read, so this suits programs that read their
  // input before they print much.
  EXPECT_TRUE(child->input->write(input).ok());
  // Closing sends the end of input, without which a child reading to the end would not finish.
  child->input->close();
  // Read before the wait, as a child blocked on a full pipe would not exit.
  auto output = child->output->read_to_end();
  auto status = child->process->wait();
  EXPECT_TRUE(status.ok() && status->success()) << program;
  return output ? *output : "";
}

// A clip of a few seconds from FFmpeg's test sources: video and two titled audio tracks.
inline void make_clip(const std::filesystem::path& path, double seconds = 2,
                      bool with_video = true) {
  std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  const std::string length = std::to_string(seconds);
  if (with_video) {
    for (const char* part : {"-f", "lavfi", "-i"})
      arguments.push_back(part);
    arguments.push_back("testsrc2=size=160x90:rate=30:duration=" + length);
  }
  for (const char* tone : {"sine=frequency=440", "sine=frequency=880"}) {
    for (const char* part : {"-f", "lavfi", "-i"})
      arguments.push_back(part);
    arguments.push_back(std::string(tone) + ":duration=" + length);
  }
  // Inputs are numbered in the order given: with video the tones are 1 and 2, without it 0 and 1.
  const int first_audio = with_video ? 1 : 0;
  if (with_video) {
    for (const char* part : {"-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast"}) {
      arguments.push_back(part);
    }
  }
  const char* titles[] = {"System", "Microphone"};
  for (int track = 0; track < 2; ++track) {
    arguments.push_back("-map");
    arguments.push_back(std::to_string(first_audio + track) + ":a");
    // The name goes in as title and as handler_name, so the probe finds it under whichever of the
    // two the container keeps.
    const std::string stream = "-metadata:s:a:" + std::to_string(track);
    arguments.push_back(stream);
    arguments.push_back(std::string("title=") + titles[track]);
    arguments.push_back(stream);
    arguments.push_back(std::string("handler_name=") + titles[track]);
  }
  for (const char* part : {"-c:a", "aac", "-b:a", "64k"})
    arguments.push_back(part);
  arguments.push_back(path.string());
  run_program(std::filesystem::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffmpeg", arguments);
}

}  // namespace quenda::media::testing
