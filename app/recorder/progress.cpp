/*
 * Sorts FFmpeg's error output into an estimate of when the first frame was grabbed and a bounded
 * log of the other lines. The reader cuts the bytes into lines and hands each to
 * take_progress_line: a line with a frame count goes to CaptureProgress, blank lines and notices
 * are dropped, and the rest are searched for an input start and then logged. CaptureProgress and
 * CaptureLog each guard their state with their own mutex, so other threads can ask while the
 * reader still fills them.
 */
#include "app/recorder/progress.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/text_case.hpp"

namespace quenda::recorder {

namespace {

constexpr std::size_t kLogLimit = 15'999;

// The frame count after "frame=", when it is a whole number.
std::optional<std::uint64_t> frame_count(std::string_view line) {
  // The line must hold "frame=", which the caller has tested; the search result is used unchecked.
  std::string_view rest = line.substr(line.find("frame=") + 6);
  while (!rest.empty() && is_ascii_space(rest.front()))
    rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !is_ascii_space(rest[end]))
    ++end;
  std::string_view digits = rest.substr(0, end);
  // std::from_chars accepts no plus sign, so one is taken off first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t count = 0;
  auto [at, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // The number must use up the whole word: "12" counts, "12x" and "N/A" do not.
  if (digits.empty() || failure != std::errc() || at != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return count;
}

// The first frame's moment from an input line's wall-clock start; nothing for a start that is
// not a recent wall-clock time (generated inputs start at 0).
std::optional<Instant> wall_clock_start(std::string_view line, ReadMoment moment) {
  if (line.find("Duration:") == std::string_view::npos) return std::nullopt;
  const std::size_t at = line.find(", start: ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + 9);
  rest = rest.substr(0, rest.find(','));
  double start = 0;
  auto [end, failure] = std::from_chars(rest.data(), rest.data() + rest.size(), start);
  if (failure != std::errc()) return std::nullopt;
  // How long before this line was read the input started. Read at 1700000005.5 with a start of
  // 1700000005.0, that is 0.5 s, and the result is `now` less 0.5 s: the wall-clock gap is carried
  // over to the monotonic clock.
  const double behind = moment.unix_seconds - start;
  if (start < 1e9 || behind < 0 || behind > 600) return std::nullopt;
  return moment.now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(behind));
}

// Writes the byte as UTF-8, so the log stays valid text: 0xE9 becomes C3 A9.
void append_latin1(std::string& line, char byte) {
  const auto code = static_cast<unsigned char>(byte);
  if (code < 0x80) {
    line.push_back(byte);
    return;
  }
  line.push_back(static_cast<char>(0xC0 | (code >> 6)));
  line.push_back(static_cast<char>(0x80 | (code & 0x3F)));
}

// FFmpeg's notices of its own settings, which say nothing about what went wrong.
bool is_notice(std::string_view line) {
  static constexpr std::string_view kNotices[] = {"ffmpeg stats and -progress period set to",
                                                  "Press [q] to stop"};
  const std::string_view text = trimmed(line);
  return std::any_of(std::begin(kNotices), std::end(kNotices),
                     [text](std::string_view notice) { return text.starts_with(notice); });
}

}  // namespace

// A delay before a count is reported makes its estimate too late, so the smallest one is nearest
// to the truth.
void CaptureProgress::offer(Instant estimate) {
  std::lock_guard lock(mutex_);
  if (!from_frames_ || estimate < *from_frames_) from_frames_ = estimate;
}

void CaptureProgress::offer_input_start(Instant start) {
  std::lock_guard lock(mutex_);
  if (!from_input_ || start < *from_input_) from_input_ = start;
}

bool CaptureProgress::frames_reported() const {
  std::lock_guard lock(mutex_);
  return from_frames_.has_value();
}

// With both sources the earlier wins, with one that one counts, and before either has offered
// there is nothing.
std::optional<Instant> CaptureProgress::first_frame() const {
  std::lock_guard lock(mutex_);
  if (from_frames_ && from_input_) return std::min(*from_frames_, *from_input_);
  return from_frames_ ? from_frames_ : from_input_;
}

void CaptureLog::append_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  // Tested before the line is added, so lines are never cut: a text of 15,999 bytes still takes
  // one more whole line, one of 16,000 takes none.
  if (text_.size() > kLogLimit) return;
  text_ += line;
  text_ += '\n';
}

std::string CaptureLog::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::string CaptureLog::first_lines(std::size_t count) const {
  // Works on a copy, so the lock is not held while joining. "a\nb\nc\n" with a count of 2 gives "a
  // · b".
  const std::string all = text();
  std::string joined;
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < all.size(); ++taken) {
    const std::size_t end = all.find('\n', at);
    if (taken > 0) joined += " \u00B7 ";
    joined += all.substr(at, end - at);
    at = end == std::string::npos ? all.size() : end + 1;
  }
  return joined;
}

std::string CaptureLog::last_line() const {
  std::string all = text();
  // Logged lines end in a line feed; left in place, it would be the one found below and the result
  // would be empty.
  if (!all.empty() && all.back() == '\n') all.pop_back();
  const std::size_t start = all.rfind('\n');
  return start == std::string::npos ? all : all.substr(start + 1);
}

void take_progress_line(std::string_view line, std::uint32_t fps, ReadMoment moment,
                        CaptureProgress& progress, CaptureLog& log) {
  if (line.find("frame=") != std::string_view::npos) {
    auto count = frame_count(line);
    // 30 frames at 60 fps put the first one 0.5 s before the line was read. A count of 0 dates
    // nothing, and a rate of 0 would divide by zero.
    if (count && *count > 0 && fps > 0) {
      const auto behind = std::chrono::duration<double>(static_cast<double>(*count) / fps);
      progress.offer(moment.now -
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(behind));
    }
    // Progress lines stay out of the log even when their count cannot be read; they would soon
    // fill it.
    return;
  }
  if (trimmed(line).empty() || is_notice(line)) return;
  if (auto start = wall_clock_start(line, moment)) progress.offer_input_start(*start);
  log.append_line(line);
}

void ffmpeg_progress_reader(CaptureProgress& progress, CaptureLog& log,
                            platform::ChildOutput& errors, std::uint32_t fps,
                            const std::function<ReadMoment()>& clock) {
  std::array<char, 4096> block{};
  // Lives across reads, so a line split between two blocks is joined again.
  std::string line;
  for (;;) {
    auto read = errors.read_some(block);
    if (!read.ok() || *read == 0) break;
    for (std::size_t i = 0; i < *read; ++i) {
      const char byte = block[i];
      // FFmpeg redraws its progress line with a CR alone. A CR LF pair yields an empty line, which
      // is skipped.
      if (byte == '\r' || byte == '\n') {
        if (!line.empty()) take_progress_line(line, fps, clock(), progress, log);
        line.clear();
      } else {
        append_latin1(line, byte);
      }
    }
  }
  // The output may end without a line end, and that last piece often says why FFmpeg quit.
  if (!line.empty()) take_progress_line(line, fps, clock(), progress, log);
}

}  // namespace quenda::recorder
