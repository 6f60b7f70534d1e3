/*
 * Sends a note to the context's sink when one is set, otherwise to standard error with a newline
 * appended.
 */
#include "daemon/client_context.hpp"

#include <string>

#include "platform/stdio.hpp"

namespace quor::daemon {

void ClientContext::note(std::string_view line) const {
    if (notes) {
        notes(line);
        return;
    }
    platform::write_stderr(std::string(line) + "\n");
}

}  // namespace quor::daemon
