// Writes the fuzzer's starting corpus into the directory given as the
// argument: sound buffers of the record of ctxt_fuzz_record.hpp in each of
// the three encodings, made by the library's own writer, for a table of
// counts (empty arrays, odd sizes, a negative count, arrays whose data is
// not a multiple of 8 bytes).  Each one must pass ctxt_verify_buffer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ctxt_fuzz_record.hpp"

using namespace fuzz;

namespace {

struct Counts {
  uint16_t words;
  uint8_t bytes;
  int32_t shorts;
};
constexpr Counts count_table[] = {
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 5, 7}, {2, 255, -4}, {17, 9, 40}, {100, 3, 301},
};

ctxt context;

// A record with the given counts and its arrays right behind it, every byte
// set from pattern so that no two files share their values.
unsigned char *make_record(const Counts &n, unsigned pattern) {
  const std::size_t data = std::size_t{n.words} * 4 + n.bytes + (n.shorts > 0 ? std::size_t(n.shorts) * 2 : 0);
  auto *mem = static_cast<unsigned char *>(std::malloc(record_size + data));
  if (mem == nullptr) return nullptr;
  for (std::size_t i = 0; i < record_size + data; ++i) mem[i] = static_cast<unsigned char>(pattern * 131 + i * 7);
  std::memcpy(at(mem, offsetof(Record, n_words)), &n.words, 2);
  std::memcpy(at(mem, offsetof(Record, n_bytes)), &n.bytes, 1);
  std::memcpy(at(mem, offsetof(Record, n_shorts)), &n.shorts, 4);
  return mem;
}

bool write_file(const std::string &path, const unsigned char *buf, uint32_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(buf, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // The writer's peeks print diagnostic lines.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  unsigned pattern = 0;
  for (const Encoding &e : encodings)
    for (const Counts &n : count_table) {
      unsigned char *mem = make_record(n, ++pattern);
      uint32_t size = 0;
      unsigned char *buf = mem != nullptr ? serialize(&context, mem, e.peek, &size) : nullptr;
      if (buf == nullptr) return 1;
      const std::string name = std::string(argv[1]) + "/" + e.name + "-" + std::to_string(n.words) + "-" +
                               std::to_string(n.bytes) + "-" + std::to_string(n.shorts);
      const int reason = ctxt_verify_buffer(record_size, buf, size, e.peek);
      if (reason != CTXT_VERIFY_OK) {
        std::fprintf(stderr, "%s: the library refuses its own buffer (reason %d)\n", name.c_str(), reason);
        return 1;
      }
      if (!write_file(name, buf, size)) {
        std::fprintf(stderr, "%s: cannot write\n", name.c_str());
        return 1;
      }
      std::free(buf);
      std::free(mem);
    }
  return 0;
}
