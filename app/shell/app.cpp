/*
 * Answers whether any reply sound exists by listing the reply-sound folder found through the
 * user's documents folder.
 */
#include "app/shell/app.hpp"

#include "app/voicecmd/folder.hpp"

namespace quenda::app {

bool reply_sound_folder_has_files(const platform::Environment& environment) {
  return !voicecmd::list_reply_sound_files(
              voicecmd::reply_sounds_dir(voicecmd::documents_folder(environment)))
              .empty();
}

}  // namespace quenda::app
