/*
 * Answers requests from a map of addresses shared by all agents of one client. An agent holds no
 * data of its own: get() calls back into the client's take(), which logs the address and looks up
 * the answer, and then feeds the body to the sink in pieces.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/https.hpp"

namespace quenda::platform::fake {

// Serves scripted bodies or failures by exact address and counts the requests; an address
// nothing was scripted for fails as a refused connection would.
class FakeHttpsClient final : public HttpsClient {
 public:
  void serve(const std::string& url, std::string body) {
    std::lock_guard lock(mutex_);
    // Replaces whatever the address had before, so serve() also ends an earlier fail(), and the
    // other way round.
    answers_[url] = Answer{std::move(body), std::nullopt};
  }
  void fail(const std::string& url, Error error) {
    std::lock_guard lock(mutex_);
    answers_[url] = Answer{"", std::move(error)};
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::optional<HttpsSettings> last_settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }

  Result<std::unique_ptr<HttpsAgent>> make_agent(const HttpsSettings& settings) override {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    // The agent keeps a reference to this client, which must outlive it.
    return std::unique_ptr<HttpsAgent>(new Agent(*this));
  }

 private:
  struct Answer {
    std::string body;
    std::optional<Error> error;
  };

  class Agent final : public HttpsAgent {
   public:
    explicit Agent(FakeHttpsClient& client) : client_(client) {}
    Result<void> get(const std::string& url, const BodySink& sink) override {
      // Works on a copy, so the mutex is free while the sink runs and the sink may call the client
      // again.
      std::optional<Answer> answer = client_.take(url);
      if (!answer) return Error("GET " + url).because("Connection error: connection refused");
      if (answer->error) return Error("GET " + url).because(*answer->error);
      constexpr std::size_t piece = 32 * 1024;
      // A body of 70,000 bytes arrives as 32,768, 32,768 and 4,464. An empty body succeeds without
      // the sink being called.
      for (std::size_t at = 0; at < answer->body.size(); at += piece) {
        auto more = sink(std::span<const char>(answer->body)
                             .subspan(at, std::min(piece, answer->body.size() - at)));
        if (!more.ok()) return more.take_error();
        // A sink that wants no more ends the transfer early, and get() still succeeds.
        if (!*more) break;
      }
      return {};
    }

   private:
    FakeHttpsClient& client_;
  };

  std::optional<Answer> take(const std::string& url) {
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so refused addresses appear in requests() too.
    requests_.push_back(url);
    auto it = answers_.find(url);
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }

  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  std::optional<HttpsSettings> settings_;
};

}  // namespace quenda::platform::fake
