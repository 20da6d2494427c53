/*
 * Queues text through com_put_byte one character at a time; a refusal takes back nothing already
 * queued.
 */
#include "platform/com_services.h"

namespace morva {

int com_put_string(ComServices& com, int port, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (com.com_put_byte(port, static_cast<unsigned char>(*p)) == -1) return -1;
  }
  return com.com_put_byte(port, 0) == -1 ? -1 : 0;
}

}  // namespace morva
