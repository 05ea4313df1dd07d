/*
 * Exercises the updater's pure checks and its file comparison: manifest signatures, version order,
 * manifest paths, changed files and the wording of errors. The signature tests turn a result into
 * plain text through small helpers, so a failed comparison prints the reason for the refusal. Most
 * tests walk a table of inputs and stream the input into the failure message. The comparison of
 * changed files works on real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include "app/updater/http.hpp"
#include "app/updater/manifest_checks.hpp"
#include "app/updater/sha256.hpp"
#include "app/updater/signature.hpp"
#include "app/updater/tests/update_fixture.hpp"
#include "app/updater/version.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;

using testing::KeyPair;

// Signature refusals start with this text and end with the specific reason, so the cases below
// spell out just the ending.
const std::string kRefusal = "The update didn't pass its signature check: ";

// Bad digits mark the test as failed but don't stop it; the caller goes on with an empty string.
std::string from_hex(std::string_view digits) {
  auto bytes = decode_hex(digits);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : "";
}

Result<void> verify(std::string_view manifest, std::string_view signature, std::string_view key) {
  return verify_manifest_signature(manifest, signature, key);
}

// Folds success and failure into one string, so a single EXPECT_EQ covers both and shows the
// actual reason when it fails.
std::string failure(const Result<void>& result) {
  return result.ok() ? "verified" : result.error().text();
}

TEST(ManifestSignature, TheStandardVectorsVerify) {
  struct Vector {
    const char* key;
    const char* message;
    const char* signature;
  };
  // Key and signature stay as hex because the verifier takes them as text, while the message is
  // decoded to raw bytes first. The messages are 0, 1 and 2 bytes long, so the empty message is
  // covered too.
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
       "f9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
       "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
       "4dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& vector : vectors) {
    EXPECT_EQ(failure(verify(from_hex(vector.message), vector.signature, vector.key)), "verified")
        << vector.key;
  }
}

TEST(ManifestSignature, SignatureTextMayBeSpacedAndOfEitherCase) {
  KeyPair keys;
  std::string manifest = "{\"version\":\"1.3.0\"}";
  std::string signature = keys.sign_hex(manifest);
  std::string upper = signature;
  // toupper is undefined for negative values, hence the cast to unsigned char before the call.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Covers leading blanks, a CRLF or bare newline at the end, and uppercase digits, as a signature
  // read from a text file may have.
  for (const std::string& body : {signature, " \t" + signature + "\r\n", signature + "\n", upper}) {
    EXPECT_EQ(failure(verify(manifest, body, keys.public_hex())), "verified") << body;
  }
}

TEST(ManifestSignature, RefusalsNameTheirReason) {
  KeyPair keys;
  std::string manifest = "{\"version\":\"1.3.0\"}\n";
  std::string signature = keys.sign_hex(manifest);
  std::string changed = manifest;
  // Swaps the final newline for a space: the length stays the same, so the refusal must come from
  // the content, and even trailing whitespace of the manifest counts as signed.
  changed.back() = ' ';
  // S + L: the same point with a scalar that is not reduced below the group order.
  std::string raw = from_hex(signature);
  // The group order is written least significant byte first, like the scalar in bytes 32 to 63 of
  // the signature, so the addition runs upward from index 0.
  std::string order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  int carry = 0;
  for (int at = 0; at < 32; ++at) {
    // Both bytes go through unsigned char, or values from 0x80 up could be added as negative
    // numbers. For example, 0xF0 + 0xED gives 0x1DD: 0xDD is stored and 1 is carried.
    int sum =
        static_cast<unsigned char>(raw[32 + at]) + static_cast<unsigned char>(order[at]) + carry;
    raw[32 + at] = static_cast<char>(sum & 0xFF);
    // The carry left after the last byte can be dropped: a reduced scalar plus the order stays
    // below twice the order, which fits in 32 bytes.
    carry = sum >> 8;
  }
  struct Case {
    std::string manifest, signature, key, reason;
  };
  // Each row spoils one thing and leaves the rest valid, so the reason can't come from another
  // check. 127 digits fail in decoding, while 65 bytes decode well and fail on length. The key
  // starting with 01 has the full 32 bytes and is refused for its value instead.
  const Case cases[] = {
      {manifest, signature.substr(0, 127), keys.public_hex(), "Odd number of digits"},
      {manifest, signature + "ab", keys.public_hex(), "bad signature"},
      {manifest, "zz" + signature.substr(2), keys.public_hex(),
       "Invalid character 'z' at position 0"},
      {manifest, signature, keys.public_hex().substr(0, 62), "bad public key"},
      {manifest, signature, "01" + std::string(62, '0'),
       "the public key is not a valid curve point"},
      {changed, signature, keys.public_hex(), "signature does not match"},
      {manifest, encode_hex(raw), keys.public_hex(), "signature does not match"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(verify(c.manifest, c.signature, c.key)), kRefusal + c.reason) << c.reason;
  }
}

TEST(Versions, OnlyGreaterVersionsAreNewer) {
  struct Case {
    const char* version;
    bool newer;
  };
  // The versions are compared with 1.2.1. Numbers compare as numbers, so 1.10.0 is newer although
  // it sorts lower as text. A pre-release of a higher version counts as newer, but 1.2.1-beta
  // ranks below 1.2.1. Malformed text such as v1.3.0, 1.3, 01.3.0 or an empty string gives false
  // rather than an error.
  const Case cases[] = {{"1.2.1", false},  {"1.2.1-beta", false}, {"v1.3.0", false},
                        {"1.2.1+1", true}, {"1.10.0", true},      {"1.3.0", true},
                        {"1.2.0", false},  {"1.3", false},        {"1.3.0-rc.1", true},
                        {"01.3.0", false}, {"", false},           {"2.0.0+build.7", true}};
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(c.version, "1.2.1"), c.newer) << c.version;
  // Build parts order like pre-release identifiers; none ranks lowest.
  EXPECT_TRUE(is_newer_version("1.2.1+2", "1.2.1+1"));
  // The comparison is strict, so an equal version isn't offered as an update.
  EXPECT_FALSE(is_newer_version("1.2.1+1", "1.2.1+1"));
  EXPECT_TRUE(is_newer_version("1.2.1-beta.2", "1.2.1-beta.1"));
  // The first differing identifier decides: beta beats alpha, and the 9 after it isn't reached.
  EXPECT_TRUE(is_newer_version("1.2.1-beta", "1.2.1-alpha.9"));
}

TEST(ManifestPaths, OnlyOrdinaryRelativePathsPass) {
  // Backslashes and drive prefixes are refused here as well, on whatever platform the test runs,
  // because a manifest may use either separator.
  for (const char* path :
       {"..\\x", "a/../b", "C:x", "\\x", "/x", "./x", "", "a/./b", "/", "c:\\x"}) {
    auto checked = safe_relative_path(path);
    ASSERT_FALSE(checked.ok()) << path;
    // The error repeats the path exactly as the manifest spelled it, even when it is empty.
    EXPECT_EQ(checked.error().text(), std::string("unsafe path in manifest: ") + path);
  }
  EXPECT_EQ(*safe_relative_path("bin/x.dll"), fs::path("bin/x.dll"));
  // A backslash is taken as a separator, so both spellings lead to the same file.
  EXPECT_EQ(*safe_relative_path("bin\\x.dll"), fs::path("bin/x.dll"));
  EXPECT_EQ(*safe_relative_path("quenda"), fs::path("quenda"));
  EXPECT_TRUE(safe_name("1.3.0").ok());
  // A name must be a single path component, so separators that a relative path may contain are
  // refused here.
  for (const char* name : {"a/b", "..", "x\\y", ""})
    EXPECT_FALSE(safe_name(name).ok()) << name;
}

TEST(ChangedFiles, ComparesSizeAndHashIgnoringCase) {
  platform::testing::TemporaryFolder folder;
  testing::write_file(folder / "same.txt", "same");
  testing::write_file(folder / "bin/other.txt", "old");
  std::string upper = testing::sha256_hex("same");
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first entry matches apart from the case of its hash, so it must be left out. The second
  // has the right size of 3 but another hash, the third has no file, and the fourth has the right
  // hash but claims 5 bytes for a file of 4.
  std::vector<records::FileEntry> entries = {
      {"same.txt", 4, upper},
      {"bin\\other.txt", 3, testing::sha256_hex("new")},
      {"missing.txt", 1, testing::sha256_hex("m")},
      {"same.txt", 5, testing::sha256_hex("same")},
  };
  auto changed = changed_files(folder.path(), entries);
  ASSERT_TRUE(changed.ok()) << changed.error().text();
  // The result keeps the manifest's order and its spelling of paths, backslash included.
  EXPECT_EQ(*changed, (std::vector<records::FileEntry>{entries[1], entries[2], entries[3]}));

  EXPECT_EQ(changed_files(folder.path(), {{"a/../b", 1, upper}}).error().text(),
            "unsafe path in manifest: a/../b");
  // The hash names a file and an address: anything but 64 digits is refused.
  for (const std::string& hash : {std::string("../../x"), upper.substr(1), upper + "0"}) {
    // The cases are a path, 63 digits and 65 digits. The file same.txt exists with the stated
    // size, so the refusal is due to the hash alone.
    EXPECT_EQ(changed_files(folder.path(), {{"same.txt", 4, hash}}).error().text(),
              "unsafe path in manifest: " + hash);
  }
  EXPECT_EQ(*file_sha256_hex(folder / "same.txt"), testing::sha256_hex("same"));
}

TEST(UpdateErrorText, RequestFailuresBecomeTheConnectionHint) {
  const std::string hint = "Check your internet connection and try again.";
  // The request failure sits in the cause, not in the outer text, and still has to be recognised.
  EXPECT_EQ(update_error_text(Error("GET https://x/latest.json").because("Status error: 404")),
            hint);
  EXPECT_EQ(update_error_text(Error("Dns error: no such host")), hint);
  EXPECT_EQ(update_error_text(Error("Connection error: reset")), hint);
  EXPECT_EQ(update_error_text(Error("x.dll was damaged in transit")),
            "x.dll was damaged in transit");
  // Text that isn't a request failure passes through whole, with outer text and causes joined by a
  // colon in the order they were added.
  EXPECT_EQ(update_error_text(Error("a").because("b").because("c")), "a: b: c");
}

}  // namespace
}  // namespace quenda::updater
