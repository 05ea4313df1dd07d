// The clipboard's file lists, read back by a pasting client of a real X server of our own.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::platform {
namespace {

// A second program that pastes: converts CLIPBOARD to a target and reads the property.
class PastingClient {
 public:
  // Connects to whatever DISPLAY names at this moment, so the variable has to be set before a
  // client is made. The window is input-only, one pixel in size and never mapped: it just gives
  // the selection owner a place to put its answer.
  PastingClient() {
    connection_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  }
  ~PastingClient() { xcb_disconnect(connection_); }

  // The 0 lets the server create an atom it does not know yet. The reply is the caller's to free,
  // so the value is copied out first.
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }

  // The bytes offered for the target; nothing when the owner refused it.
  std::optional<std::string> paste(const char* target) {
    const xcb_atom_t property = atom("QUENDA_TEST_PASTE");
    xcb_convert_selection(connection_, window_, atom("CLIPBOARD"), atom(target), property,
                          XCB_CURRENT_TIME);
    // xcb buffers requests; without the flush the owner might not be asked and the wait below
    // could hang.
    xcb_flush(connection_);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      // Owners answer through SendEvent, which sets the top bit of the type: 0x9f becomes 31, the
      // plain SelectionNotify, under the mask.
      const bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
      const auto answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
      std::free(event);
      if (!notify) continue;
      if (answered == XCB_ATOM_NONE) return std::nullopt;
      // The 1 deletes the property once it is read whole, so one paste leaves nothing for the
      // next. The limit counts 32-bit units, thus 1 << 20 allows 4 MiB.
      auto* reply = xcb_get_property_reply(connection_,
                                           xcb_get_property(connection_, 1, window_, property,
                                                            XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                                           nullptr);
      std::string bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                        xcb_get_property_value_length(reply));
      std::free(reply);
      return bytes;
    }
    return std::nullopt;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_;
};

TEST(ClipboardTest, OffersCopiedFilesAsAFileListToAnotherProgram) {
  testing::TestXServer server;
  setenv("DISPLAY", server.display().c_str(), 1);
  ASSERT_TRUE(real_clipboard().copy_files({"/tmp/Cut/My clip #1.mp4"}).ok());

  PastingClient client;
  EXPECT_EQ(client.paste("text/uri-list"), "file:///tmp/Cut/My%20clip%20%231.mp4\r\n");
  EXPECT_EQ(client.paste("x-special/gnome-copied-files"),
            "copy\nfile:///tmp/Cut/My%20clip%20%231.mp4");
  EXPECT_EQ(client.paste("UTF8_STRING"), "/tmp/Cut/My clip #1.mp4");
  auto targets = client.paste("TARGETS");
  ASSERT_TRUE(targets);
  // Atoms take four bytes each, so four offered targets make 16 bytes.
  EXPECT_EQ(targets->size(), 4 * sizeof(xcb_atom_t));
  EXPECT_EQ(client.paste("image/png"), std::nullopt);
}

TEST(ClipboardTest, FileUrisEscapeEverythingButPlainCharacters) {
  EXPECT_EQ(file_uri("/a/b-c_d.e~f"), "file:///a/b-c_d.e~f");
  // The letter is two bytes in UTF-8 and gives two escapes; the percent sign is escaped too, or
  // decoding would not give back the same path.
  EXPECT_EQ(file_uri("/ä %"), "file:///%C3%A4%20%25");
}

}  // namespace
}  // namespace quenda::platform
