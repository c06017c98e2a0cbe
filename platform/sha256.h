// SHA-256 over data that arrives in pieces.
#ifndef ORVANTO_PLATFORM_SHA256_H_
#define ORVANTO_PLATFORM_SHA256_H_

#include <cstddef>
#include <string>

namespace orvanto {

class Sha256 {
 public:
  virtual ~Sha256() = default;
  virtual void Update(const char* data, size_t size) = 0;
  // 64 lower-case hexadecimal digits; call once, after the last Update.
  virtual std::string HexDigest() = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_SHA256_H_
