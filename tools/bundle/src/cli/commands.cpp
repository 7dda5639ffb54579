#include "command.h"

namespace tarn::tools::cli {

std::span<const AddCommand> all_commands() {
  // A new subcommand lives in its own file and adds one line here.
  static constexpr AddCommand kCommands[] = {
      add_pack_command,   add_pack_code_command, add_list_command,   add_check_command,
      add_keygen_command, add_sign_command,      add_verify_command, add_new_game_command,
  };
  return kCommands;
}

}  // namespace tarn::tools::cli
