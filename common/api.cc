#include "common/api.h"

namespace orvanto {

ReplyBody ReadReplyBody(HttpResponse& response) {
  ReplyBody result;
  if (!response.body) return result;
  char chunk[16 * 1024];
  for (;;) {
    Result<size_t> n = response.body->Read(chunk, sizeof chunk);
    if (!n) {
      result.error = n.error();
      break;
    }
    if (*n == 0) return result;
    result.bytes.append(chunk, *n);
  }
  // Drain whatever still comes after a failure; bounded by the body's own
  // deadline, and stopped by the next failure.
  for (;;) {
    Result<size_t> n = response.body->Read(chunk, sizeof chunk);
    if (!n || *n == 0) return result;
  }
}

}  // namespace orvanto
