/*
 * Turns a heard phrase into a saved replay and a reply. on_phrase_heard runs on the spotter's
 * reader thread, drops phrases that come too soon and spawns clip_by_voice for the rest. That task
 * saves, records the outcome in the shared state, announces it and then plays a reply chosen by
 * the outcome.
 */
#include "app/voicecmd/phrases.hpp"

#include "app/voicecmd/replies.hpp"

namespace quenda::voicecmd {

namespace {
constexpr auto kPhraseGap = std::chrono::seconds(4);
constexpr const char* kReplayOffReply = "Replay is off.";
}  // namespace

void on_phrase_heard(const std::shared_ptr<ClipVoiceHost>& host, std::string phrase) {
  clip_voice_log(*host, "heard \"" + phrase + "\"");
  {
    std::lock_guard lock(host->last_accepted_mutex);
    const auto now = host->app.now ? host->app.now() : std::chrono::steady_clock::now();
    // Whole seconds are compared: 3.9 s counts as 3 and is ignored, 4.0 s passes. An ignored
    // phrase does not move the time, so of phrases at 0, 3 and 6 s the last is accepted.
    if (host->last_accepted &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *host->last_accepted) < kPhraseGap)
      return;
    host->last_accepted = now;
  }
  host->app.spawn([host, phrase = std::move(phrase)] { clip_by_voice(host, phrase); });
}

void clip_by_voice(const std::shared_ptr<ClipVoiceHost>& host, const std::string& phrase) {
  const bool replay_on = host->app.replay_active();
  std::optional<Result<void>> saved;
  // Stays empty when replay is off, which the log shows as "None", apart from a failed save.
  if (replay_on) saved = host->app.save_last_replay();
  const bool clipped = saved && saved->ok();
  std::string outcome = !saved    ? "None"
                        : clipped ? "Some(\"ok\")"
                                  : "Some(\"" + saved->error().text() + "\")";
  clip_voice_log(
      *host, std::string("replay on: ") + (replay_on ? "true" : "false") + ", save: " + outcome);
  {
    std::lock_guard lock(host->state_mutex);
    host->state.last_phrase = phrase;
    host->state.last_at = unix_milliseconds_now();
    host->state.last_clipped = clipped;
  }
  emit_clip_voice_state(*host);
  // Copied after the save, so a setting changed meanwhile already applies to the reply.
  const records::ClipVoiceConfig config = host->config_copy();
  std::string reply;
  if (clipped) {
    reply = pick_reply_text(*host, config);
  } else {
    reply = kReplayOffReply;
    if (config.who == "nobody") host->app.toast("neutral", "Replay is off", "Nothing was saved");
  }
  play_reply(host, config, reply);
}

void clip_voice_test(const std::shared_ptr<ClipVoiceHost>& host) {
  const records::ClipVoiceConfig config = host->config_copy();
  play_reply(host, config, pick_reply_text(*host, config));
}

}  // namespace quenda::voicecmd
