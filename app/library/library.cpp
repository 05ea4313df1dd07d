/*
 * Builds the library's parts in the order the class declares them, since the later ones are handed
 * the earlier: probes take the media tools, clip files and filing take the index.
 */
#include "app/library/library.hpp"

namespace quenda::library {

Library::Library(LibraryFacilities facilities, const std::filesystem::path& resource_folder,
                 const std::filesystem::path& data_folder, std::uint32_t process_id)
    : media_(resource_folder, data_folder, facilities.files, facilities.launcher),
      probes_(media_),
      index_(facilities.files, data_folder / "clips.json"),
      clip_files_{facilities.files,  index_, probes_, facilities.trash, facilities.file_manager,
                  facilities.volumes},
      filing_{facilities.files, index_, {}, process_id} {}

}  // namespace quenda::library
