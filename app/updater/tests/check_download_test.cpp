/*
 * Exercises the updater's check and download against a loopback HTTPS server that serves a signed
 * release. A check fetches the manifest and its signature, compares versions and hashes the
 * installed files; a download then fetches the missing objects, verifies them and writes the plan
 * for the swap. Tests change the release or script the server's answers, then look at the status,
 * the events sent and the paths requested. A download needs a successful check first, because it
 * works from the manifest that the check stored.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/updater/http.hpp"
#include "app/updater/tests/update_fixture.hpp"
#include "platform/fake/handoff.hpp"
#include "platform/fake/https.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::Release;
using testing::sha256_hex;
using testing::UpdaterHarness;
using testing::UpdateServer;

const std::string kHint = "Check your internet connection and try again.";

// A loopback server with a signed release of two files, and an updater that asks it.
struct Loopback {
  // The order of the members matters: the harness is built from the server's address, the keys and
  // the handoff, so these have to be declared, and thus constructed, before it.
  UpdateServer server;
  testing::KeyPair keys;
  platform::fake::FakeProcessHandoff handoff;
  Release release;
  UpdaterHarness harness;

  Loopback()
      : harness(
            UpdateEndpoint{server.url(), keys.public_hex(), testing::Certificate::shared().cert},
            platform::real_https_client(), handoff) {
    release.files = {{"quenda", "program 1.3.0"}, {"bin\\x.dll", "library 1.3.0"}};
    release.publish(server, keys);
  }
  Updater& updater() { return *harness.updater; }
  records::UpdateStatus status() { return harness.updater->update_state(); }
  // Request paths begin with a slash, while the names given to the server's put don't; a path
  // without the slash would count zero here.
  std::size_t requests_for(const std::string& path) {
    auto all = server.requests();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), path));
  }
};

TEST(UpdateCheck, ANewerSignedReleaseIsAvailable) {
  Loopback loop;
  // This file already has the new content, so only the library is left to fetch and the download
  // size is its 13 bytes, counted before compression.
  testing::write_file(loop.harness.install / "quenda", "program 1.3.0");
  EXPECT_EQ(loop.updater().update_state().state, "idle");
  EXPECT_EQ(loop.updater().update_state().current, "1.2.1");
  EXPECT_TRUE(loop.updater().check_for_update());
  auto status = loop.status();
  EXPECT_EQ(status.state, "available");
  EXPECT_EQ(status.latest, "1.3.0");
  EXPECT_EQ(status.notes, std::vector<std::string>{"Faster saves"});
  EXPECT_EQ(status.date, "2026-12-01");
  EXPECT_EQ(status.download_bytes, std::string("library 1.3.0").size());
  EXPECT_EQ(loop.harness.said.states(), (std::vector<std::string>{"checking", "available"}));
}

// The version decides whether an update is offered, not the amount of data: the install still has
// to be brought to the new version when no file differs.
TEST(UpdateCheck, AllFilesUnchangedIsStillAvailableWithNothingToFetch) {
  Loopback loop;
  testing::write_file(loop.harness.install / "quenda", "program 1.3.0");
  testing::write_file(loop.harness.install / "bin/x.dll", "library 1.3.0");
  EXPECT_TRUE(loop.updater().check_for_update());
  EXPECT_EQ(loop.status().state, "available");
  EXPECT_EQ(loop.status().download_bytes, 0u);
}

TEST(UpdateCheck, OneChangedByteFailsTheSignature) {
  Loopback loop;
  std::string manifest = read_file(loop.server.root() / "latest.json");
  // Flipping one bit keeps the length, and the signature file isn't touched. Its text still
  // decodes, so the refusal comes from the verification itself and not from an earlier format
  // check.
  manifest[manifest.size() - 2] ^= 1;
  loop.server.put("latest.json", manifest);
  EXPECT_FALSE(loop.updater().check_for_update());
  EXPECT_EQ(loop.status().state, "error");
  EXPECT_EQ(loop.status().message,
            "Couldn't check for updates. The update didn't pass its signature check: signature "
            "does not match");
}

TEST(UpdateCheck, VersionsNotNewerAreCurrent) {
  // A pre-release ranks below its release, so "1.2.1-beta" is older than 1.2.1, and "v1.3.0" isn't
  // taken as newer because of its leading letter. The status still shows the version that the
  // server offers.
  for (const char* version : {"1.2.1", "1.2.1-beta", "v1.3.0"}) {
    Loopback loop;
    loop.release.version = version;
    loop.release.publish(loop.server, loop.keys);
    EXPECT_FALSE(loop.updater().check_for_update()) << version;
    EXPECT_EQ(loop.status().state, "current") << version;
    EXPECT_EQ(loop.status().latest, version);
  }
  // A build suffix makes an otherwise equal version newer here, and numbers are compared as
  // numbers: 10 is above 2, though as text "1.10.0" would sort before "1.2.1".
  for (const char* version : {"1.2.1+1", "1.10.0"}) {
    Loopback loop;
    loop.release.version = version;
    loop.release.publish(loop.server, loop.keys);
    EXPECT_TRUE(loop.updater().check_for_update()) << version;
    EXPECT_EQ(loop.status().state, "available") << version;
  }
}

TEST(UpdateCheck, AnUnsafeManifestPathFailsTheCheck) {
  Loopback loop;
  // The release is signed with the right key, so the signature passes and the path rule alone
  // stops it. A backslash counts as a separator on this platform too.
  loop.release.files.push_back({"..\\x", "escape"});
  loop.release.publish(loop.server, loop.keys);
  EXPECT_FALSE(loop.updater().check_for_update());
  EXPECT_EQ(loop.status().message, "Couldn't check for updates. unsafe path in manifest: ..\\x");
}

TEST(UpdateCheck, SizesWhoseSumOverflowsFailTheCheckAsUnsafe) {
  Loopback loop;
  records::Manifest manifest{"1.3.0", "2026-12-01", {}, {}};
  for (const char* path : {"a.bin", "b.bin", "c.bin"})
    manifest.files.push_back({path, std::uint64_t{1} << 63, sha256_hex(path)});
  std::string text = record::to_compact(manifest);
  loop.server.put("latest.json", text);
  // The line feed after the signature is allowed, since white space around the hexadecimal text is
  // trimmed before decoding.
  loop.server.put("latest.json.sig", loop.keys.sign_hex(text) + "\n");
  EXPECT_FALSE(loop.updater().check_for_update());
  EXPECT_EQ(loop.status().message, "Couldn't check for updates. unsafe size in manifest: b.bin");
}

TEST(UpdateCheck, RequestFailuresGiveTheConnectionHint) {
  std::string hops;
  // Builds a chain of six redirects, from "/latest.json" to "/latest.json1" and on to
  // "/latest.json6", which is one more than the agent follows.
  for (int hop = 1; hop <= 6; ++hop) {
    hops += (hop > 1 ? "," : "") + std::string("\"/latest.json") +
            (hop > 1 ? std::to_string(hop - 1) : "") + "\":{\"redirect\":\"/latest.json" +
            std::to_string(hop) + "\"}";
  }
  // One failure each for the manifest, the redirect limit and the signature file; the user gets
  // the same hint for all of them, without the technical reason.
  const std::string scripts[] = {"{\"/latest.json\":{\"status\":404}}", "{" + hops + "}",
                                 "{\"/latest.json.sig\":{\"status\":500}}"};
  for (const auto& script : scripts) {
    Loopback loop;
    loop.server.script(script);
    EXPECT_FALSE(loop.updater().check_for_update()) << script;
    EXPECT_EQ(loop.status().state, "error");
    EXPECT_EQ(loop.status().message, "Couldn't check for updates. " + kHint) << script;
  }
  // Five redirects are followed.
  Loopback five;
  five.server.put("latest.json5", read_file(five.server.root() / "latest.json"));
  // Cuts off the last hop. The search text starts with a comma, so it finds the key
  // "/latest.json5" and not the redirect that leads to it; five hops remain and end at the copy
  // stored above.
  five.server.script("{" + hops.substr(0, hops.rfind(",\"/latest.json5\"")) + "}");
  EXPECT_TRUE(five.updater().check_for_update()) << five.status().message;

  // Nobody listens.
  testing::KeyPair keys;
  platform::fake::FakeProcessHandoff handoff;
  UpdaterHarness down(UpdateEndpoint{"https://127.0.0.1:1", keys.public_hex(), {}},
                      platform::real_https_client(), handoff);
  EXPECT_FALSE(down.updater->check_for_update());
  EXPECT_EQ(down.updater->update_state().message, "Couldn't check for updates. " + kHint);
}

TEST(UpdateCheck, ARedirectToPlainHttpIsNotFollowed) {
  Loopback loop;
  std::string target =
      "http://127.0.0.1:" + loop.server.url().substr(loop.server.url().rfind(':') + 1) +
      "/latest.json";
  // The target has the server's own port and a path that exists, so only the change from HTTPS to
  // plain HTTP can be the reason for stopping.
  loop.server.script("{\"/moved\":{\"redirect\":\"" + target + "\"}}");
  auto agent = update_http_agent(platform::real_https_client(),
                                 {loop.server.url(), "", testing::Certificate::shared().cert});
  ASSERT_TRUE(agent.ok());
  auto got = http_get_limited(**agent, loop.server.url() + "/moved", 100);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().text().starts_with("GET " + loop.server.url() + "/moved: Protocol error"))
      << got.error().text();
  // The server saw the first request and nothing after it.
  EXPECT_EQ(loop.server.requests(), std::vector<std::string>{"/moved"});
}

TEST(UpdateHttp, BodiesAreCutAtTheLimitAndCutBodiesFail) {
  Loopback loop;
  loop.server.put("big", std::string(5000, 'x'));
  auto agent = update_http_agent(platform::real_https_client(),
                                 {loop.server.url(), "", testing::Certificate::shared().cert});
  ASSERT_TRUE(agent.ok());
  // Reaching the limit is not an error: the first 1,024 of 5,000 bytes come back as a success. A
  // caller that must tell a full body from a shortened one can't rely on the result being ok.
  auto cut_at_limit = http_get_limited(**agent, loop.server.url() + "/big", 1024);
  ASSERT_TRUE(cut_at_limit.ok()) << cut_at_limit.error().text();
  EXPECT_EQ(cut_at_limit->size(), 1024u);
  // Here the connection ends before the promised body does, which is an error even though the
  // limit was not reached.
  loop.server.script("{\"/big\":{\"cut\":100}}");
  auto cut = http_get_limited(**agent, loop.server.url() + "/big", 10000);
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().text().starts_with("Connection error")) << cut.error().text();
  EXPECT_EQ(update_error_text(cut.error()), kHint);
}

TEST(UpdateHttp, TheAgentsSettingsAndNoProxies) {
  platform::fake::FakeHttpsClient https;
  // The fake client only records the settings it was given, so no connection is made in this part.
  ASSERT_TRUE(update_http_agent(https, {"https://x", "", "/ca.pem"}).ok());
  auto settings = https.last_settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->user_agent, "Quenda/1.2.1");
  EXPECT_EQ(settings->connect_timeout, std::chrono::seconds(15));
  EXPECT_EQ(settings->read_timeout, std::chrono::seconds(60));
  EXPECT_EQ(settings->max_redirects, 5);
  EXPECT_EQ(settings->ca_file, "/ca.pem");

  // A proxy named by the environment is not used (nothing listens there).
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::setenv(name, "http://127.0.0.1:1", 1);
  // Built while the variables are set, so that a client which read them at creation or at the
  // request would fail to connect.
  Loopback loop;
  bool found = loop.updater().check_for_update();
  // Removed before the result is judged, so that later tests in the same process don't inherit
  // them.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::unsetenv(name);
  EXPECT_TRUE(found) << loop.status().message;
}

TEST(UpdateCheck, AReadyUpdateIsNotCheckedAgain) {
  Loopback loop;
  // Puts the updater in its ready state without a download. A check then answers true from that
  // state alone, with no request and no event.
  loop.updater().set_update_ready(0);
  auto events_before = loop.harness.said.all_events().size();
  EXPECT_TRUE(loop.updater().check_for_update());
  EXPECT_TRUE(loop.server.requests().empty());
  EXPECT_EQ(loop.harness.said.all_events().size(), events_before);
}

TEST(UpdateCheck, ACheckDuringADownloadReturnsAtOnce) {
  Loopback loop;
  ASSERT_TRUE(loop.updater().check_for_update());
  std::string object = "/objects/" + sha256_hex("program 1.3.0") + ".gz";
  // Holds back one object's answer, so that the download is still running while the calls below
  // are made.
  loop.server.script("{\"" + object + "\":{\"delay\":3}}");
  std::thread download([&loop] { loop.updater().download_update(); });
  // Once the server has seen the request, the download is surely under way; checking earlier could
  // win the race and start a real check.
  while (loop.requests_for(object) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto events_before = loop.harness.said.all_events().size();
  EXPECT_FALSE(loop.updater().check_for_update());
  loop.updater().download_update();  // a second download returns at once too
  EXPECT_EQ(loop.harness.said.all_events().size(), events_before);
  // The thread uses the fixture by reference, so it has to end before the fixture does, and before
  // the final state is read.
  download.join();
  EXPECT_EQ(loop.status().state, "ready") << loop.status().message;
  EXPECT_EQ(loop.requests_for("/latest.json"), 1u);
}

TEST(UpdateDownload, StagesVerifiedFilesAndWritesThePlan) {
  Loopback loop;
  loop.release.files.push_back({"copy/quenda", "program 1.3.0"});  // one object for both
  loop.release.publish(loop.server, loop.keys);
  ASSERT_TRUE(loop.updater().check_for_update());
  loop.updater().download_update();
  auto status = loop.status();
  ASSERT_EQ(status.state, "ready") << status.message;
  EXPECT_EQ(status.done_bytes, status.download_bytes);
  EXPECT_EQ(loop.requests_for("/objects/" + sha256_hex("program 1.3.0") + ".gz"), 1u);

  fs::path update = loop.harness.data / "update";
  // The expected plan is kept as a file with marks for the two folders that differ on every run;
  // the comparison is exact, so key order and spacing count too.
  std::string fixture = read_file(QUENDA_UPDATER_FIXTURES "/plan.json");
  fixture.pop_back();  // the fixture file's line feed
  for (auto [mark, value] : {std::pair{std::string("@DEST@"), loop.harness.install.string()},
                             std::pair{std::string("@STAGING@"), (update / "1.3.0").string()}}) {
    // Replaces the first occurrence only. A mark missing from the fixture makes find return npos,
    // and replace then throws, so the test can't pass with a mark left out.
    fixture.replace(fixture.find(mark), mark.size(), value);
  }
  EXPECT_EQ(read_file(update / "plan.json"), fixture);
  EXPECT_EQ(read_file(update / "1.3.0" / sha256_hex("library 1.3.0")), "library 1.3.0");

  // Everything is staged already: the next download asks for nothing.
  auto asked = loop.server.requests().size();
  loop.updater().download_update();
  EXPECT_EQ(loop.status().state, "ready");
  EXPECT_EQ(loop.server.requests().size(), asked);
}

TEST(UpdateDownload, AnObjectThatInflatesManyTimesOverIsStagedWhole) {
  Loopback loop;
  // Zeros shrink to a tiny body, so the output is far larger than the input. The 17 extra bytes
  // make the size, 5,242,897, odd; a lost last partial chunk would show in the file size.
  std::string zeros(5 * 1024 * 1024 + 17, '\0');
  loop.release.files = {{"zeros.bin", zeros}};
  loop.release.publish(loop.server, loop.keys);
  ASSERT_TRUE(loop.updater().check_for_update());
  loop.updater().download_update();
  ASSERT_EQ(loop.status().state, "ready") << loop.status().message;
  EXPECT_EQ(fs::file_size(loop.harness.data / "update/1.3.0" / sha256_hex(zeros)), zeros.size());
}

TEST(UpdateDownload, ProgressStaysWithinTheTotalAndIsThrottled) {
  Loopback loop;
  std::string content(3 * 1024 * 1024, '\0');
  // Random bytes hardly compress, so about 3 MiB really travel and, with the paced answer, the
  // download lasts long enough for several progress events.
  randombytes_buf(content.data(), content.size());
  loop.release.files = {{"big.bin", content}};
  loop.release.publish(loop.server, loop.keys);
  loop.server.script("{\"/objects/" + sha256_hex(content) + ".gz\":{\"pace\":[65536,0.03]}}");
  // Progress follows the real clock here.
  UpdaterHarness harness(UpdateEndpoint{loop.server.url(), loop.keys.public_hex(),
                                        testing::Certificate::shared().cert},
                         platform::real_https_client(), loop.handoff, platform::real_files(),
                         &real_updater_clock());
  ASSERT_TRUE(harness.updater->check_for_update());
  harness.updater->download_update();
  ASSERT_EQ(harness.updater->update_state().state, "ready");
  std::vector<std::chrono::steady_clock::time_point> progress_times;
  // The two lists are read directly, so the lock is held throughout; an event and its time share
  // the same index.
  std::lock_guard lock(harness.said.mutex);
  for (std::size_t at = 0; at < harness.said.events.size(); ++at) {
    const auto& event = harness.said.events[at];
    EXPECT_LE(event.done_bytes, event.download_bytes);
    // The event that opens the download has no bytes done yet and isn't subject to the spacing, so
    // it is left out.
    if (event.state == "downloading" && event.done_bytes > 0)
      progress_times.push_back(harness.said.event_times[at]);
  }
  // Without a few events the spacing loop below would have nothing to compare and would pass for
  // free.
  EXPECT_GE(progress_times.size(), 3u);
  for (std::size_t at = 1; at < progress_times.size(); ++at)
    EXPECT_GE(progress_times[at] - progress_times[at - 1], std::chrono::milliseconds(100));
  EXPECT_EQ(harness.said.events.back().done_bytes, content.size());
}

TEST(UpdateDownload, TooMuchOrWrongDataFailsAfterThreeAttempts) {
  struct Case {
    std::string served, reason;
  };
  // The true content has 13 bytes. The first body has 14 and is refused for its size; the second
  // has 13 with another hash; the third has 7, and a short body is reported as damage as well.
  const Case cases[] = {{"library 1.3.0!", "bin\\x.dll is larger than the manifest says"},
                        {"library 1.3.1", "bin\\x.dll was damaged in transit"},
                        {"library", "bin\\x.dll was damaged in transit"}};
  for (const auto& c : cases) {
    Loopback loop;
    // Leaves the library as the only file to fetch, so the requests and sleeps below belong to it
    // alone.
    testing::write_file(loop.harness.install / "quenda", "program 1.3.0");
    ASSERT_TRUE(loop.updater().check_for_update());
    std::string object = "objects/" + sha256_hex("library 1.3.0") + ".gz";
    // Replaced after the check, so the stored manifest still holds the right size and hash.
    loop.server.put(object, testing::gzip(c.served));
    loop.updater().download_update();
    EXPECT_EQ(loop.status().state, "available");
    EXPECT_EQ(loop.status().message, "The download didn't finish. " + c.reason);
    EXPECT_EQ(loop.requests_for("/" + object), 3u);
    // The pause doubles between attempts, and none follows the third, since there is nothing left
    // to wait for.
    EXPECT_EQ(loop.harness.clock.sleeps(), (std::vector<std::chrono::steady_clock::duration>{
                                               std::chrono::seconds(1), std::chrono::seconds(2)}));
    // The plan is written only after every object is verified, so a failed download leaves nothing
    // for the helper to apply.
    EXPECT_FALSE(fs::exists(loop.harness.data / "update/plan.json"));
  }
}

TEST(UpdateDownload, AFailedRequestGivesTheHintAfterThreeAttempts) {
  Loopback loop;
  ASSERT_TRUE(loop.updater().check_for_update());
  std::string object = "/objects/" + sha256_hex("program 1.3.0") + ".gz";
  // A server error is retried like damaged data, but the message gives the connection hint instead
  // of naming a file.
  loop.server.script("{\"" + object + "\":{\"status\":503}}");
  loop.updater().download_update();
  EXPECT_EQ(loop.status().message, "The download didn't finish. " + kHint);
  EXPECT_EQ(loop.requests_for(object), 3u);
}

TEST(UpdateDownload, WithoutAStoredManifestAskForACheck) {
  Loopback loop;
  // The state becomes "available" even though no check has run: a failed download goes back to the
  // state from which the user can try again.
  loop.updater().download_update();
  EXPECT_EQ(loop.status().state, "available");
  EXPECT_EQ(loop.status().message, "The download didn't finish. Check for updates first.");
  // "current" empties the stored manifest.
  ASSERT_TRUE(loop.updater().check_for_update());
  loop.release.version = "1.2.1";
  loop.release.publish(loop.server, loop.keys);
  EXPECT_FALSE(loop.updater().check_for_update());
  loop.updater().download_update();
  EXPECT_EQ(loop.status().state, "available");
  EXPECT_EQ(loop.status().message, "The download didn't finish. Check for updates first.");
  // Zero requests show that the manifest of the earlier successful check wasn't used after the
  // later one found nothing newer.
  EXPECT_EQ(loop.requests_for("/objects/" + sha256_hex("program 1.3.0") + ".gz"), 0u);
}

}  // namespace
}  // namespace quenda::updater
