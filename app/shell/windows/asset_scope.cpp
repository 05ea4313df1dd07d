/*
 * Lets pages load local files by path, as far as a list of allowed folders and files reaches.
 * serve_local_file tidies the requested path, has AssetScope::admit resolve and check it, then
 * works out the bytes to send from the "Range" header. The response names a region of the file and
 * does not hold its contents. The list of entries is shared under a mutex, which is held just to
 * add, count or copy them, not while the file system is asked.
 */
#include "app/shell/windows/asset_scope.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <optional>

namespace quenda::app {
namespace {

namespace fs = std::filesystem;

// Whether `inner` is `outer` itself or lies below it, by whole components.
bool within(const fs::path& outer, const fs::path& inner) {
  // Stops at the first differing component. If `outer` ran out first, it is a prefix: "/a/b" holds
  // "/a/b/c", but against "/a/bc" it stops at "b".
  auto [outer_end, inner_at] =
      std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outer_end == outer.end();
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// A number too large for 64 bits lies past the end of any file: it reads as the largest.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars passes over all the digits even when the value overflows, so this turns away "12x",
  // "-5" and empty text while a number of 30 digits goes on to the next check.
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (error != std::errc()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// `none` also covers a header that cannot be understood: it is ignored and the whole file is
// served. `unsatisfiable` becomes a 416.
enum class RangeAsk { none, satisfiable, unsatisfiable };

// "bytes=a-b", "bytes=a-" or "bytes=-n"; of several ranges the first is served.
RangeAsk parse_range(std::string_view header, std::uint64_t size, ByteRange& range) {
  header = trim(header);
  if (header.substr(0, 6) != "bytes=") return RangeAsk::none;
  std::string_view spec = header.substr(6);
  spec = trim(spec.substr(0, spec.find(',')));
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeAsk::none;
  std::string_view from = trim(spec.substr(0, dash));
  std::string_view to = trim(spec.substr(dash + 1));
  // "bytes=-500" asks for the last 500 bytes: 1500 to 1999 of a 2000-byte file, and all of a
  // 300-byte one.
  if (from.empty()) {
    auto suffix = parse_number(to);
    if (!suffix) return RangeAsk::none;
    // An empty file has to leave here, or `size - 1` would wrap around.
    if (*suffix == 0 || size == 0) return RangeAsk::unsatisfiable;
    range.first = *suffix >= size ? 0 : size - *suffix;
    range.last = size - 1;
    return RangeAsk::satisfiable;
  }
  auto first = parse_number(from);
  if (!first) return RangeAsk::none;
  std::optional<std::uint64_t> last;
  if (!to.empty()) {
    last = parse_number(to);
    // A range that runs backwards, as "bytes=9-3", is malformed, not out of reach, so the header
    // is ignored.
    if (!last || *last < *first) return RangeAsk::none;
  }
  // Catches the empty file too, which keeps `size - 1` below from wrapping.
  if (*first >= size) return RangeAsk::unsatisfiable;
  range.first = *first;
  // An end past the file is cut back: "bytes=100-9999" of 2000 bytes gives 100 to 1999.
  range.last = last ? std::min(*last, size - 1) : size - 1;
  return RangeAsk::satisfiable;
}

// Lets pages of other origins read the refusal, as they can read a served file.
platform::SchemeResponse refusal(int status, std::string text) {
  platform::SchemeResponse response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  response.body = std::move(text);
  response.headers = {{"Access-Control-Allow-Origin", "*"}};
  return response;
}

}  // namespace

void AssetScope::allow(Entry entry) {
  std::lock_guard lock(mutex_);
  // Entries are compared as written, path and reach together, so one folder allowed both as a tree
  // and as a folder makes two entries.
  if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end())
    entries_.push_back(std::move(entry));
}

void AssetScope::allow_tree(const fs::path& folder) {
  allow({folder, Reach::tree});
}

void AssetScope::allow_folder(const fs::path& folder) {
  allow({folder, Reach::folder});
}

void AssetScope::allow_file(const fs::path& file) {
  allow({file, Reach::file});
}

std::size_t AssetScope::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Returns the resolved path, not the requested one, so that the caller opens the very path that
// was compared.
Result<fs::path> AssetScope::admit(const fs::path& requested) {
  std::error_code error;
  // canonical would resolve a relative path against the process's working directory.
  if (!requested.is_absolute()) return Error("The path " + requested.string() + " is not absolute");
  // Fails for a path that does not exist, and removes links and ".." before anything is compared.
  fs::path real = fs::canonical(requested, error);
  if (error) return Error("The file " + requested.string() + " cannot be opened");
  if (!fs::is_regular_file(real, error))
    return Error("The path " + requested.string() + " is not a file");
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    // The copy lets the lock go before the file system calls below, which may be slow.
    entries = entries_;
  }
  for (const auto& entry : entries) {
    // Allowed entries are resolved afresh: a folder may appear or move after it was allowed.
    fs::path allowed = fs::canonical(entry.path, error);
    // An entry that does not exist at the moment admits nothing, but the others still get their
    // turn.
    if (error) continue;
    bool admitted = false;
    switch (entry.reach) {
      case Reach::tree:
        admitted = within(allowed, real);
        break;
      case Reach::folder:
        // `real` has its links resolved, so a link in the folder to a file elsewhere has another
        // parent and is not admitted here.
        admitted = real.parent_path() == allowed;
        break;
      case Reach::file:
        admitted = real == allowed;
        break;
    }
    if (admitted) return real;
  }
  return Error("The file " + requested.string() + " is outside the folders Quenda may show");
}

std::string media_type_of(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".mp4", "video/mp4"},   {".m4v", "video/mp4"},         {".mkv", "video/x-matroska"},
      {".webm", "video/webm"}, {".mov", "video/quicktime"},   {".gif", "image/gif"},
      {".png", "image/png"},   {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".webp", "image/webp"}, {".bmp", "image/bmp"},         {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},  {".ogg", "audio/ogg"},         {".opus", "audio/ogg"},
      {".m4a", "audio/mp4"},   {".json", "application/json"}, {".txt", "text/plain"}};
  // Just the part from the last dot, lower-cased below so that "Clip.MP4" is found as ".mp4".
  std::string extension = path.extension().string();
  for (auto& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = types.find(extension);
  return it == types.end() ? "application/octet-stream" : it->second;
}

platform::SchemeResponse serve_local_file(AssetScope& scope,
                                          const platform::SchemeRequest& request) {
  // The page writes the whole path percent-encoded after the host, so the path arrives with the
  // scheme's own "/" in front of the file's.
  std::string wanted = request.path;
  // "//home/u/a.mp4" becomes "/home/u/a.mp4"; one slash stays, as admit takes absolute paths.
  while (wanted.size() > 1 && wanted[0] == '/' && wanted[1] == '/')
    wanted.erase(0, 1);
  auto admitted = scope.admit(wanted);
  // A missing file gets 403 as well, since admit cannot resolve it; 404 is left for one whose size
  // cannot be read after it was admitted.
  if (!admitted.ok()) return refusal(403, admitted.error().text());
  std::error_code error;
  std::uint64_t size = fs::file_size(*admitted, error);
  if (error) return refusal(404, "The file " + wanted + " cannot be read");

  platform::SchemeResponse response;
  response.content_type = media_type_of(*admitted);
  response.headers = {{"Accept-Ranges", "bytes"},
                      {"Access-Control-Allow-Origin", "*"},
                      {"Cache-Control", "no-cache"}};
  // The whole file, which stands unless parse_range finds a range it can serve.
  ByteRange range{0, size == 0 ? 0 : size - 1};
  auto header = request.headers.find("range");
  RangeAsk ask =
      header == request.headers.end() ? RangeAsk::none : parse_range(header->second, size, range);
  if (ask == RangeAsk::unsatisfiable) {
    auto refused = refusal(416, "Range not satisfiable");
    // With no range to name, the star form still tells the page the file's size.
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  // Both ends are included, so 100 to 199 is 100 bytes. An empty file would come out as 1, hence
  // its own case.
  std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
  if (ask == RangeAsk::satisfiable) {
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                       std::to_string(range.last) + "/" +
                                                       std::to_string(size));
  }
  response.file = platform::FileRegion{admitted->string(), range.first, length};
  return response;
}

}  // namespace quenda::app
