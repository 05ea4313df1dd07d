/*
 * Builds the shared channel on first use, once even when threads race.
 */
#include "engine/channel.hpp"

namespace quenda::engine {

Channel& process_channel() {
  static Channel channel;
  return channel;
}

}  // namespace quenda::engine
